#include "lbagent/platform/linux/StopSignals.h"

#include <pthread.h>

#include "lbagent/platform/ConsoleControl.h"

namespace qv::platform::linux_ {

namespace {

// Ends the signal thread when the program ends.
constexpr int quitSignal = SIGUSR2;

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, quitSignal);
    return set;
}

}  // namespace

void StopSignals::block() {
    const sigset_t set = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals& StopSignals::instance() {
    static StopSignals signals;
    return signals;
}

void StopSignals::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    if (!thread_.joinable()) {
        block();  // in case the program did not: the thread must be the only receiver
        thread_ = std::thread([this] { wait(); });
    }
}

StopSignals::~StopSignals() {
    if (thread_.joinable()) {
        pthread_kill(thread_.native_handle(), quitSignal);
        thread_.join();
    }
}

void StopSignals::wait() {
    const sigset_t set = stopSignalSet();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        if (signal == quitSignal) return;
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler) handler(signal);
    }
}

}  // namespace qv::platform::linux_

namespace qv::platform {

void reserveStopSignals() { linux_::StopSignals::block(); }

bool setConsoleCtrlHandler(ConsoleHandler handler) {
    if (!handler) {
        linux_::StopSignals::instance().setHandler({});
        return true;
    }
    linux_::StopSignals::instance().setHandler([handler = std::move(handler)](int signal) {
        handler(signal == SIGINT ? CtrlC : CtrlBreak);
    });
    return true;
}

}  // namespace qv::platform
