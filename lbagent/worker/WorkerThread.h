#pragma once
// One thread beside the agent's loop for work that must not hold the loop up:
// jobs run one after another in the order they were posted. A job that runs
// long watches its stop token; going away stops the running job, drops the
// waiting ones and waits for the thread. Jobs hand their results back by
// posting to the loop, or leave them for the loop to take.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace qv {

class WorkerThread {
public:
    enum class Priority { Normal, Lowest };
    using Job = std::function<void(std::stop_token)>;

    explicit WorkerThread(Priority priority);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void post(Job job);

private:
    void run(std::stop_token stop);

    Priority priority_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Job> jobs_;
    std::jthread thread_;  // last: it starts once the members it uses exist
};

}  // namespace qv
