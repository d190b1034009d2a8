/*
 * Hands jobs from post() to a single thread through a mutex-guarded queue, where run() sleeps
 * until a job or a stop request arrives.
 */
#include "lbagent/worker/WorkerThread.h"

#include "lbagent/platform/ThreadPriority.h"

namespace qv {

WorkerThread::WorkerThread(Priority priority)
    : priority_(priority), thread_([this](std::stop_token stop) { run(stop); }) {}

WorkerThread::~WorkerThread() {
    thread_.request_stop();
    thread_.join();
}

void WorkerThread::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void WorkerThread::run(std::stop_token stop) {
    if (priority_ == Priority::Lowest) platform::lowerCurrentThreadPriority();
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            // After a stop, wait() still returns true while jobs are queued; the second test drops
            // them.
            if (!wake_.wait(lock, stop, [this] { return !jobs_.empty(); }) || stop.stop_requested()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs unlocked, so that post() need not wait for a long job.
        job(stop);
    }
}

}  // namespace qv
