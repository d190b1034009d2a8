#pragma once
// One thread that runs blocking jobs one after another, in the order they
// were given, so that the agent's thread never waits for a file server. A job
// returns what is to follow on the agent's thread, which the dispatcher takes
// there. Jobs share no state with the agent's thread but what they are given.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "driveagent/platform/Dispatcher.h"

namespace qv::dm::platform::linux_ {

class BackgroundWorker {
public:
    using Then = std::function<void()>;
    using Job = std::function<Then()>;

    // The dispatcher must outlive the worker.
    explicit BackgroundWorker(Dispatcher& dispatcher);
    // Drops the jobs not yet begun and waits for the one running; what would
    // have followed on the agent's thread never runs.
    ~BackgroundWorker();
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    void run(Job job);
    // Drops the jobs not yet begun and takes no more; the one running ends as it will.
    void stop();

private:
    void loop();

    Dispatcher& dispatcher_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // seen only on the agent's thread
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace qv::dm::platform::linux_
