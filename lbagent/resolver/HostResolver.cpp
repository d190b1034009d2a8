#include "lbagent/resolver/HostResolver.h"

#include <algorithm>
#include <asio/post.hpp>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace qv {

using SteadyClock = std::chrono::steady_clock;

// What the threads share with the loop's side, under its mutex.
struct HostResolver::Shared {
    struct Job {
        Ticket ticket;
        std::string host;
    };
    struct PeerLookups {
        std::deque<Job> waiting;
        std::size_t running = 0;
    };
    struct Worker {
        std::thread thread;
        std::optional<SteadyClock::time_point> busySince;  // none while it waits for a job
        bool ended = false;
    };

    Shared(asio::io_context& loop, Lookup lookup, const Limits& limits, std::weak_ptr<Pending> pending)
        : loop(loop), lookup(std::move(lookup)), limits(limits), pending(std::move(pending)) {}

    // Lookups started less than slowAfter ago.
    std::size_t onTime(SteadyClock::time_point now) const {
        return static_cast<std::size_t>(std::count_if(workers.begin(), workers.end(), [&](const Worker& worker) {
            return worker.busySince && now - *worker.busySince < limits.slowAfter;
        }));
    }
    // When the next lookup under way turns slow; only asked while one is on time.
    SteadyClock::time_point nextSlow(SteadyClock::time_point now) const {
        SteadyClock::time_point next = now + limits.slowAfter;
        for (const Worker& worker : workers) {
            if (worker.busySince && now - *worker.busySince < limits.slowAfter)
                next = std::min(next, *worker.busySince + limits.slowAfter);
        }
        return next;
    }
    bool mayStart(const Peer& peer) const { return peers.at(peer).running < limits.perPeerRunning; }
    // Whether a lookup waits whose peer may start one more.
    bool hasLookupToStart() const {
        return std::any_of(turns.begin(), turns.end(), [this](const Peer& peer) { return mayStart(peer); });
    }
    // Starts the first lookup of the first peer in turn that may start one;
    // that peer's next turn comes after every other's. Only called when there is one.
    std::pair<Peer, Job> startNext() {
        const auto turn = std::find_if(turns.begin(), turns.end(), [this](const Peer& peer) { return mayStart(peer); });
        const Peer peer = *turn;
        turns.erase(turn);
        PeerLookups& lookups = peers.at(peer);
        Job job = std::move(lookups.waiting.front());
        lookups.waiting.pop_front();
        ++lookups.running;
        if (!lookups.waiting.empty()) turns.push_back(peer);
        return {peer, std::move(job)};
    }
    void lookupEnded(const Peer& peer) {
        const auto found = peers.find(peer);
        if (found == peers.end()) return;  // dropped at the stop
        if (--found->second.running == 0 && found->second.waiting.empty()) peers.erase(found);
    }
    // Makes a thread when lookups wait that may start and no thread is free
    // to take them. A system that refuses one leaves them to the threads there are.
    static void addWorkerIfNeeded(const std::shared_ptr<Shared>& shared) {
        if (!shared->hasLookupToStart() || shared->idle > 0 || shared->workers.size() >= shared->limits.maxThreads)
            return;
        Worker& worker = shared->workers.emplace_back();
        ++shared->idle;
        try {
            worker.thread = std::thread([shared, &worker] { run(shared, worker); });
        } catch (const std::system_error&) {
            --shared->idle;
            shared->workers.pop_back();
        }
    }
    static void run(const std::shared_ptr<Shared>& shared, Worker& self);

    asio::io_context& loop;  // posted to only while not stopped
    const Lookup lookup;
    const Limits limits;
    const std::weak_ptr<Pending> pending;

    std::mutex mutex;
    std::condition_variable wake;       // a lookup to take, a place that may have come free, the stop
    std::condition_variable ended;      // a thread has ended
    std::map<Peer, PeerLookups> peers;  // the peers with lookups waiting or under way
    std::deque<Peer> turns;             // the peers with lookups waiting, the next to start one first
    std::list<Worker> workers;          // a thread's entry stays while the thread runs
    std::size_t idle = 0;               // threads without a lookup
    bool stopped = false;
};

void HostResolver::Shared::run(const std::shared_ptr<Shared>& shared, Worker& self) {
    std::unique_lock lock(shared->mutex);
    while (!shared->stopped) {
        const auto now = SteadyClock::now();
        if (!shared->hasLookupToStart()) {
            shared->wake.wait(lock);
            continue;
        }
        if (shared->onTime(now) >= shared->limits.parallel) {
            shared->wake.wait_until(lock, shared->nextSlow(now));
            continue;
        }
        auto [peer, job] = shared->startNext();
        self.busySince = now;
        --shared->idle;
        // Someone must watch the lookups still waiting while this one runs.
        if (shared->idle > 0) shared->wake.notify_one();
        addWorkerIfNeeded(shared);

        lock.unlock();
        std::error_code error;
        std::vector<asio::ip::address> addresses = shared->lookup(job.host, error);
        lock.lock();

        self.busySince.reset();
        ++shared->idle;
        // The peer may start another, which this thread takes next round if no other does.
        shared->lookupEnded(peer);
        if (shared->stopped) break;
        asio::post(shared->loop, [pending = shared->pending, ticket = job.ticket, error,
                                  addresses = std::move(addresses)] { deliver(pending, ticket, error, addresses); });
    }
    --shared->idle;
    self.ended = true;
    shared->ended.notify_all();
}

HostResolver::HostResolver(asio::io_context& loop, Lookup lookup, HostsFile hostsFile, const Limits& limits)
    : loop_(loop),
      hostsFile_(std::move(hostsFile)),
      pending_(std::make_shared<Pending>()),
      shared_(std::make_shared<Shared>(loop, std::move(lookup), limits, pending_)) {}

HostResolver::~HostResolver() {
    std::vector<std::thread> finished;
    {
        std::unique_lock lock(shared_->mutex);
        shared_->stopped = true;
        shared_->peers.clear();
        shared_->turns.clear();
        shared_->wake.notify_all();
        const auto allEnded = [this] {
            return std::all_of(shared_->workers.begin(), shared_->workers.end(),
                               [](const Shared::Worker& worker) { return worker.ended; });
        };
        shared_->ended.wait_for(lock, shared_->limits.stopGrace, allEnded);
        // A thread still in a lookup keeps what it shares alive and ends when the lookup does.
        for (Shared::Worker& worker : shared_->workers) {
            if (worker.ended) {
                finished.push_back(std::move(worker.thread));
            } else {
                worker.thread.detach();
            }
        }
    }
    for (std::thread& thread : finished) thread.join();
}

HostResolver::Ticket HostResolver::resolve(const Peer& peer, const std::string& host, Done done) {
    const Ticket ticket = nextTicket_++;
    pending_->emplace(ticket, Waiting{std::move(done), asio::make_work_guard(loop_)});
    if (std::vector<asio::ip::address> listed = hostsFile_.addressesOf(host); !listed.empty()) {
        deliverLater(ticket, {}, std::move(listed));
        return ticket;
    }
    std::lock_guard lock(shared_->mutex);
    Shared::PeerLookups& lookups = shared_->peers[peer];
    if (lookups.waiting.size() + lookups.running >= shared_->limits.perPeer) {
        deliverLater(ticket, std::make_error_code(std::errc::resource_unavailable_try_again), {});
        return ticket;
    }
    if (lookups.waiting.empty()) shared_->turns.push_back(peer);
    lookups.waiting.push_back({ticket, host});
    if (shared_->idle > 0) {
        shared_->wake.notify_one();
    } else {
        Shared::addWorkerIfNeeded(shared_);
    }
    return ticket;
}

void HostResolver::cancel(Ticket ticket) {
    pending_->erase(ticket);
    std::lock_guard lock(shared_->mutex);
    for (auto entry = shared_->peers.begin(); entry != shared_->peers.end(); ++entry) {
        auto& [peer, lookups] = *entry;
        if (std::erase_if(lookups.waiting, [ticket](const Shared::Job& job) { return job.ticket == ticket; }) == 0)
            continue;
        if (lookups.waiting.empty()) {
            std::erase(shared_->turns, peer);
            if (lookups.running == 0) shared_->peers.erase(entry);
        }
        return;
    }
}

std::size_t HostResolver::threadCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->workers.size();
}

void HostResolver::deliverLater(Ticket ticket, const std::error_code& error, std::vector<asio::ip::address> addresses) {
    asio::post(loop_, [pending = std::weak_ptr<Pending>(pending_), ticket, error, addresses = std::move(addresses)] {
        deliver(pending, ticket, error, addresses);
    });
}

void HostResolver::deliver(const std::weak_ptr<Pending>& pending, Ticket ticket, const std::error_code& error,
                           const std::vector<asio::ip::address>& addresses) {
    const auto owner = pending.lock();
    if (!owner) return;  // the resolver has gone
    const auto found = owner->find(ticket);
    if (found == owner->end()) return;  // cancelled
    const Done done = std::move(found->second.done);
    owner->erase(found);
    done(error, addresses);
}

}  // namespace qv
