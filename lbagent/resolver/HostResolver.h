#pragma once
// Looks the notifiers' host names up off the agent's loop, a few at a time,
// and hands each result back on the loop. A name the hosts file lists is
// answered from it at once and waits for no other lookup. The others wait
// their turn, which goes round the peers whose requests named them: a peer
// has at most perPeerRunning lookups under way and perPeer in all (one more
// fails at once), so that the names one peer gives cannot hold up another's.
// A lookup cannot be cut short and waits as long as a name server that does
// not answer makes it: one that has run for slowAfter gives its place among
// the few to the next, while the threads, hung ones included, stay within
// maxThreads. Going away drops the lookups still waiting, gives those under
// way stopGrace to end and be joined, and leaves any still hung to end by
// themselves, their results dropped.
// Like the loop's own waits, a lookup under way keeps the loop's run going.
// Goes away before the loop it posts to.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "lbagent/resolver/HostsFile.h"

namespace qv {

class HostResolver {
public:
    // Looks a name up, waiting as long as that takes; called on the resolver's threads.
    using Lookup = std::function<std::vector<asio::ip::address>(const std::string& host, std::error_code& error)>;
    using Done = std::function<void(const std::error_code& error, const std::vector<asio::ip::address>& addresses)>;
    using Ticket = std::uint64_t;
    // The address of the peer whose request named the host.
    using Peer = asio::ip::address;

    struct Limits {
        std::size_t parallel;        // lookups under way that have not turned slow
        std::size_t maxThreads;      // hung ones included
        std::size_t perPeerRunning;  // lookups of one peer under way, hung ones included
        std::size_t perPeer;         // lookups of one peer waiting or under way
        std::chrono::milliseconds slowAfter;
        std::chrono::milliseconds stopGrace;
    };
    // A lookup that a name server answers takes milliseconds; one that has
    // taken a second waits for a server that may never answer. A load
    // balancer names one host, or a few.
    static constexpr Limits defaultLimits{.parallel = 4,
                                          .maxThreads = 16,
                                          .perPeerRunning = 4,
                                          .perPeer = 16,
                                          .slowAfter = std::chrono::seconds(1),
                                          .stopGrace = std::chrono::milliseconds(250)};

    HostResolver(asio::io_context& loop, Lookup lookup, HostsFile hostsFile, const Limits& limits = defaultLimits);
    ~HostResolver();
    HostResolver(const HostResolver&) = delete;
    HostResolver& operator=(const HostResolver&) = delete;

    // Looks host up for peer; done gets the result on the loop, unless
    // cancelled first. A peer with perPeer lookups already gets
    // resource_unavailable_try_again.
    Ticket resolve(const Peer& peer, const std::string& host, Done done);
    // done of ticket is not called; a lookup that has not started is dropped.
    void cancel(Ticket ticket);

    // The threads made so far, hung ones included.
    std::size_t threadCount() const;

private:
    struct Shared;
    struct Waiting {
        Done done;
        asio::executor_work_guard<asio::io_context::executor_type> work;
    };
    using Pending = std::unordered_map<Ticket, Waiting>;

    // Delivers a result on the loop to the lookup's done, if it is still pending.
    static void deliver(const std::weak_ptr<Pending>& pending, Ticket ticket, const std::error_code& error,
                        const std::vector<asio::ip::address>& addresses);
    // Hands the result of a lookup that needs no thread to the loop.
    void deliverLater(Ticket ticket, const std::error_code& error, std::vector<asio::ip::address> addresses);

    asio::io_context& loop_;
    HostsFile hostsFile_;
    std::shared_ptr<Pending> pending_;  // only the loop touches it
    std::shared_ptr<Shared> shared_;
    Ticket nextTicket_ = 1;
};

}  // namespace qv
