#pragma once
// SIGINT and SIGTERM as stop requests. They are blocked from the start of
// main; a StopSignalWatch takes them on the agent's loop through an
// asio::signal_set and hands them to the one handler of the process, set by
// the console mode or the service manager.

#include <asio/signal_set.hpp>
#include <csignal>
#include <functional>
#include <memory>

#include "lbagent/platform/ConsoleControl.h"

namespace qv::platform::linux_ {

class StopSignals {
public:
    using Handler = std::function<void(int signal)>;

    // Blocks the signals in the calling thread and in the threads it starts later.
    static void block();
    // Lets them in in the calling thread; the mask before.
    static sigset_t unblock();
    // Puts back a mask that unblock() returned.
    static void restore(const sigset_t& mask);
    static StopSignals& instance();

    void setHandler(Handler handler) { handler_ = std::move(handler); }
    void deliver(int signal) const {
        if (handler_) handler_(signal);
    }

private:
    StopSignals() = default;

    Handler handler_;
};

}  // namespace qv::platform::linux_

namespace qv::platform {

class StopSignalWatch {
public:
    // Registers the signals with the loop, then lets those held back arrive.
    explicit StopSignalWatch(asio::io_context& loop);
    // Holds the signals back again, as they were before, and ends the wait.
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

private:
    static void wait(const std::shared_ptr<asio::signal_set>& signals);

    std::shared_ptr<asio::signal_set> signals_;
    sigset_t previousMask_;
};

}  // namespace qv::platform
