#include "driveagent/platform/linux/ServerWorkers.h"

#include <algorithm>

#include "support/text/AsciiCase.h"

namespace qv::dm::platform::linux_ {

ServerWorkers::~ServerWorkers() {
    // All stop before any is waited for: the running jobs end side by side.
    for (auto& [server, queue] : queues_) queue.worker->stop();
}

ServerWorkers::Queue* ServerWorkers::queueOf(const std::string& server) {
    if (const auto found = queues_.find(server); found != queues_.end()) return &found->second;
    if (queues_.size() >= maxServers) {
        const auto idle = std::find_if(queues_.begin(), queues_.end(),
                                       [](const auto& entry) { return entry.second.unfinished == 0; });
        if (idle == queues_.end()) return nullptr;
        queues_.erase(idle);  // its thread waits for work: it ends at once
    }
    Queue& queue = queues_[server];
    queue.worker = std::make_unique<BackgroundWorker>(dispatcher_);
    return &queue;
}

bool ServerWorkers::run(const std::string& server, BackgroundWorker::Job job) {
    const std::string key = asciiLower(std::string_view(server));
    Queue* queue = queueOf(key);
    if (queue == nullptr || queue->unfinished >= maxJobsPerServer) return false;
    ++queue->unfinished;
    // Every job comes back to the agent's thread, where its count is kept. A
    // queue with unfinished jobs is never let go, so it is there to count.
    queue->worker->run([this, key, job = std::move(job)]() -> BackgroundWorker::Then {
        BackgroundWorker::Then then = job();
        return [this, key, then = std::move(then)] {
            --queues_.at(key).unfinished;
            if (then) then();
        };
    });
    return true;
}

}  // namespace qv::dm::platform::linux_
