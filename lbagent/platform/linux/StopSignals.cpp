/*
 * Carries SIGINT and SIGTERM from a blocked mask to the process's one handler. Once blocked, they
 * stay pending until a watch on the loop unblocks them; each arrival then runs as a loop callback,
 * not in signal context, so the handler may do ordinary work.
 */
#include "lbagent/platform/linux/StopSignals.h"

#include <pthread.h>

namespace qv::platform::linux_ {

namespace {

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void StopSignals::block() {
    const sigset_t set = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

sigset_t StopSignals::unblock() {
    const sigset_t set = stopSignalSet();
    sigset_t previous;
    pthread_sigmask(SIG_UNBLOCK, &set, &previous);
    return previous;
}

void StopSignals::restore(const sigset_t& mask) { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }

StopSignals& StopSignals::instance() {
    static StopSignals signals;
    return signals;
}

}  // namespace qv::platform::linux_

namespace qv::platform {

StopSignalWatch::StopSignalWatch(asio::io_context& loop)
    : signals_(std::make_shared<asio::signal_set>(loop, SIGINT, SIGTERM)) {
    wait(signals_);
    // Only after the signal set is registered: a pending signal let in earlier would take the
    // default action and end the process. The mask is per thread, so the watch must be destroyed
    // on this same thread.
    previousMask_ = linux_::StopSignals::unblock();
}

StopSignalWatch::~StopSignalWatch() {
    linux_::StopSignals::restore(previousMask_);
    signals_->cancel();
}

void StopSignalWatch::wait(const std::shared_ptr<asio::signal_set>& signals) {
    signals->async_wait([signals](const std::error_code& error, int signal) {
        // Cancelling lands here and ends the chain; the captured pointer keeps the set alive until
        // then.
        if (error) return;
        linux_::StopSignals::instance().deliver(signal);
        // A wait reports one signal, so it is armed again.
        wait(signals);
    });
}

std::shared_ptr<StopSignalWatch> watchStopSignals(asio::io_context& loop) {
    return std::make_shared<StopSignalWatch>(loop);
}

void reserveStopSignals() { linux_::StopSignals::block(); }

bool setConsoleCtrlHandler(ConsoleHandler handler) {
    if (!handler) {
        linux_::StopSignals::instance().setHandler({});
        return true;
    }
    linux_::StopSignals::instance().setHandler(
        [handler = std::move(handler)](int signal) { handler(signal == SIGINT ? CtrlC : CtrlBreak); });
    return true;
}

}  // namespace qv::platform
