#pragma once
// What the listener holds of an accepted connection: it starts it, counts it
// against its peer's address until the connection calls forget(), and closes
// it at once when the listener shuts down.

#include <asio/ip/address.hpp>

namespace qv {

class PeerConnection {
public:
    virtual ~PeerConnection() = default;

    // Begins the exchange on the loop.
    virtual void start() = 0;
    // Closes the connection at once and forgets the listener, which is going away.
    virtual void abandon() = 0;
    // The peer's address, as the connection was accepted.
    virtual const asio::ip::address& peer() const = 0;
};

}  // namespace qv
