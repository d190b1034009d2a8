#pragma once
// The bounds the agent keeps towards its peers and who may ask what, read
// once from the service key when the collector is built. Each has a default that is used when the
// value is missing or holds no positive number, and that is not written back.

#include <chrono>
#include <cstddef>
#include <string>

#include "lbagent/config/AccessList.h"
#include "support/platform/Registry.h"

namespace qv {

struct AgentLimits {
    static constexpr std::chrono::seconds defaultIdleTimeout{30};
    static constexpr std::chrono::seconds defaultFirstByteTimeout{5};
    static constexpr std::size_t defaultMaxConnections = 4096;
    static constexpr std::size_t defaultMaxPerAddress = 64;
    static constexpr std::size_t defaultMaxNotifiers = 1024;
    static constexpr std::size_t defaultMaxQueryParameters = 64;

    // "idletimeout": a connection that sends nothing more, or leaves its reply unread, this long is closed.
    std::chrono::seconds idleTimeout = defaultIdleTimeout;
    // "firstbytetimeout": a connection that has sent nothing this long is closed (never later than idleTimeout).
    std::chrono::seconds firstByteTimeout = defaultFirstByteTimeout;
    // "maxconnections": open request connections at most, from all peers together.
    std::size_t maxConnections = defaultMaxConnections;
    // "maxperaddress": open request connections at most from one peer address.
    std::size_t maxPerAddress = defaultMaxPerAddress;
    // "maxnotifiers": notifiers at most; a create beyond them is refused.
    std::size_t maxNotifiers = defaultMaxNotifiers;
    // "maxqueryparameters": parameters of a query-form request at most; one
    // with more is answered as a query with no known type.
    std::size_t maxQueryParameters = defaultMaxQueryParameters;

    // "allow": the peers that may send create, kill and admin; nobody when empty.
    AccessList allow;
    // "allowadmin": when there, admin needs a peer on it as well as on "allow".
    AccessList allowAdmin;
    // "allowget": when there, the peers that may send get and read the agent check; every peer when missing.
    AccessList allowGet;

    bool mayChange(const asio::ip::address& peer) const { return allow.permits(peer); }
    bool mayAdminister(const asio::ip::address& peer) const {
        return mayChange(peer) && (!allowAdmin.isGiven() || allowAdmin.permits(peer));
    }
    bool mayRead(const asio::ip::address& peer) const { return !allowGet.isGiven() || allowGet.permits(peer); }

    // Entries of the access lists that cannot be read are traced (level 1) and
    // left out; a list whose value (or whose settings file) cannot be read at
    // all names nobody.
    static AgentLimits read(const std::string& serviceName, platform::Registry& registry);
};

}  // namespace qv
