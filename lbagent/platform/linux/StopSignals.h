#pragma once
// SIGINT and SIGTERM, delivered to a handler on a thread of their own (the way
// the service manager's controls and the console's keys arrive on Windows).
// The signals are blocked in every other thread, so none is lost or handled
// in the middle of the agent's work.

#include <csignal>
#include <functional>
#include <mutex>
#include <thread>

namespace qv::platform::linux_ {

class StopSignals {
public:
    using Handler = std::function<void(int signal)>;

    // Blocks the signals in the calling thread and in the threads it starts later.
    static void block();
    static StopSignals& instance();

    // Replaces the handler; the signal thread starts with the first one.
    void setHandler(Handler handler);
    ~StopSignals();

private:
    StopSignals() = default;
    void wait();

    std::mutex mutex_;
    Handler handler_;
    std::thread thread_;
};

}  // namespace qv::platform::linux_
