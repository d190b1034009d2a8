#pragma once
// The worker threads of the network drives, one per file server: a server
// that does not answer holds up its own jobs only, never another server's.
// Each server's jobs run one after another, in the order they were given.
// Bounded for a client that names many servers or keeps asking one that does
// not answer: at most maxServers workers (one with nothing left to do is let
// go to make room for another server) and at most maxJobsPerServer
// unfinished jobs of one server; a job beyond either bound is refused.
// Used from the agent's thread only.

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "driveagent/platform/Dispatcher.h"
#include "driveagent/platform/linux/BackgroundWorker.h"

namespace qv::dm::platform::linux_ {

class ServerWorkers {
public:
    static constexpr std::size_t maxServers = 8;
    static constexpr std::size_t maxJobsPerServer = 32;

    // The dispatcher must outlive the workers.
    explicit ServerWorkers(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
    // Drops every job not yet begun, then waits for the ones running; what
    // would have followed on the agent's thread never runs.
    ~ServerWorkers();
    ServerWorkers(const ServerWorkers&) = delete;
    ServerWorkers& operator=(const ServerWorkers&) = delete;

    // Runs job on the worker of server (names are compared without regard to
    // letter case); false when it is refused, and then it never runs.
    bool run(const std::string& server, BackgroundWorker::Job job);

private:
    struct Queue {
        std::unique_ptr<BackgroundWorker> worker;
        std::size_t unfinished = 0;  // given and not yet followed up on the agent's thread
    };

    // The queue of server, made when there is room; null when there is none.
    Queue* queueOf(const std::string& server);

    Dispatcher& dispatcher_;
    std::map<std::string, Queue> queues_;
};

}  // namespace qv::dm::platform::linux_
