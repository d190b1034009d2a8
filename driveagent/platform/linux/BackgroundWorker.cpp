/*
 * Runs queued jobs on one thread and posts each non-empty follow-up to the dispatcher. The mutex
 * guards the queue and the stop flag but is free while a job runs, so run and stop need not wait
 * for it.
 */
#include "driveagent/platform/linux/BackgroundWorker.h"

namespace qv::dm::platform::linux_ {

BackgroundWorker::BackgroundWorker(Dispatcher& dispatcher) : dispatcher_(dispatcher), thread_([this] { loop(); }) {}

BackgroundWorker::~BackgroundWorker() {
    stop();
    thread_.join();
}

void BackgroundWorker::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_one();
}

void BackgroundWorker::run(Job job) {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void BackgroundWorker::loop() {
    // Held weakly, so only the worker's destruction voids follow-ups already posted; after a mere
    // stop they still run.
    const std::weak_ptr<bool> alive = alive_;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        Then then = job();
        if (!then) continue;
        // The worker may be gone by the time the agent's thread gets to it.
        dispatcher_.post([alive, then = std::move(then)] {
            if (alive.lock()) then();
        });
    }
}

}  // namespace qv::dm::platform::linux_
