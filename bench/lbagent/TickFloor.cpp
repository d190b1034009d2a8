// The floor of an idle agent: one thread that wakes at the agent's tick
// period (epoll_wait on a periodic timerfd) and does nothing else. What it
// costs a minute is what any program pays for waking that often on this
// machine. With --read-figures it also reads, at each wake, the system texts
// an agent's tick needs (/proc/stat, /proc/meminfo, /proc/vmstat, one pread
// each): the floor of a tick that gathers the figures.
// Usage: lbagent_tick_floor [PERIOD_MS] [--read-figures] (default 3000); runs until killed.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    const long period = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 3000;
    const bool readFigures = argc > 2 && std::strcmp(argv[2], "--read-figures") == 0;
    if (period <= 0 || (argc > 2 && !readFigures)) {
        std::fprintf(stderr, "usage: lbagent_tick_floor [PERIOD_MS] [--read-figures]\n");
        return 2;
    }
    std::vector<int> sources;
    if (readFigures) {
        for (const char* path : {"/proc/stat", "/proc/meminfo", "/proc/vmstat"}) {
            const int source = ::open(path, O_RDONLY | O_CLOEXEC);
            if (source < 0) {
                std::perror(path);
                return 1;
            }
            sources.push_back(source);
        }
    }
    static char text[16384];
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
        for (const int source : sources) [[maybe_unused]] const auto n = ::pread(source, text, sizeof text, 0);
    }
}
