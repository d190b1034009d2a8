// The floor of an idle agent: one thread that wakes at the agent's tick
// period (epoll_wait on a periodic timerfd) and does nothing else. What it
// costs a minute is what any program pays for waking that often on this
// machine. Usage: lbagent_tick_floor [PERIOD_MS] (default 3000); runs until killed.
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const long period = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 3000;
    if (period <= 0) {
        std::fprintf(stderr, "usage: lbagent_tick_floor [PERIOD_MS]\n");
        return 2;
    }
    const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    const int loop = ::epoll_create1(EPOLL_CLOEXEC);
    const timespec every{period / 1000, (period % 1000) * 1'000'000};
    const itimerspec schedule{every, every};
    epoll_event interest{};
    interest.events = EPOLLIN;
    if (timer < 0 || loop < 0 || ::timerfd_settime(timer, 0, &schedule, nullptr) != 0 ||
        ::epoll_ctl(loop, EPOLL_CTL_ADD, timer, &interest) != 0) {
        std::perror("lbagent_tick_floor");
        return 1;
    }
    for (;;) {
        epoll_event ready{};
        if (::epoll_wait(loop, &ready, 1, -1) != 1) continue;
        std::uint64_t expiries = 0;
        if (::read(timer, &expiries, sizeof expiries) < 0) continue;
    }
}
