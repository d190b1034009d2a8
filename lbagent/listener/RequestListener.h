#pragma once
// The listening socket of the request port: accepts connections into
// CRequestSocket objects on the agent's loop and holds them until each has
// answered. When the port is readable it takes every connection waiting, up to
// a batch, before it waits again; shutdown() stops them all, so that none outlives the collector
// they answer for. It keeps at most a number of connections open, in total
// and from one peer address; a peer over either bound is closed at once, so
// that the queue of the port never fills. When descriptors run short all
// the same, or its wait for connections fails, it waits a moment before
// accepting again instead of spinning.
// Made with std::make_shared: its pending waits keep it alive.
// The agent-check port listens the same way, its connections made by a factory.
// Both ports listen on every address of both families through one socket,
// so that no other program can take the IPv6 half of the port; an IPv4 peer
// is known by its IPv4 address.
// Where peers speak first, the system is asked to hand a connection over only
// once its first bytes have come, so that most are answered at once.

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>

#include "lbagent/listener/AcceptedSocket.h"
#include "lbagent/listener/PeerConnection.h"
#include "lbagent/listener/RequestSocket.h"
#include "lbagent/platform/ConnectionWait.h"

namespace qv {

class CDataServer;

class RequestListener : public std::enable_shared_from_this<RequestListener> {
public:
    static constexpr std::chrono::milliseconds acceptRetryDelay{100};
    // The most connections taken in one go before other events have their turn.
    static constexpr int acceptBatch = 64;

    // Who speaks first on the port's connections.
    enum class FirstSpeaker { Peer, Agent };

    // How many connections may be open at once.
    struct Caps {
        std::size_t total;
        std::size_t perAddress;
    };

    // Makes the connection of an accepted socket, or refuses the peer with
    // nothing (the socket then closes unanswered).
    using Factory = std::function<std::shared_ptr<PeerConnection>(RequestListener& listener, AcceptedSocket socket,
                                                                  const asio::ip::address& peer)>;

    // The request port: every connection is a CRequestSocket of server.
    RequestListener(asio::io_context& loop, CDataServer& server, const CRequestSocket::Limits& limits,
                    const Caps& caps);
    RequestListener(asio::io_context& loop, Factory factory, const Caps& caps, FirstSpeaker firstSpeaker);
    RequestListener(const RequestListener&) = delete;
    RequestListener& operator=(const RequestListener&) = delete;

    // The local address to listen on; every address of both families unless set.
    void setAddress(const asio::ip::address& address) { address_ = address; }

    // Creates the socket and binds it to port; the reason when that fails.
    std::error_code create(int port);
    // Listens on the created socket and starts accepting; the reason when that fails.
    std::error_code listen();
    // Stops accepting; connections already accepted go on.
    void close();
    // Stops accepting and closes every open connection at once; the collector is going away.
    void shutdown();

    // Whether a socket of ours could listen on port now.
    bool isPortAvailable(int port);
    // The port the socket is bound to, 0 when there is none.
    int port() const;
    bool isListening() const { return listening_; }
    // How long a peer has been silent when its connection is handed over with
    // nothing to read: the system holds silent connections back that long
    // where peers speak first. Zero when it does not.
    std::chrono::seconds silentHold() const { return silentHold_; }
    std::size_t connectionCount() const { return connections_.size(); }

    // Called by a connection as it closes.
    void forget(const std::shared_ptr<PeerConnection>& connection);

private:
    // Waits until a connection waits to be accepted.
    void waitForPeer();
    // Takes the connections waiting, then waits again.
    void acceptWaiting(unsigned generation);
    // Takes them after a pause: descriptors ran short, or the wait failed.
    void retryLater(unsigned generation);
    // Starts a connection, or closes it at once when it would pass a cap.
    void admit(AcceptedSocket socket, const asio::ip::address& peer);
    // Opens acceptor and binds it to port; ipv4Only says when a system
    // without IPv6 left every IPv4 address alone, and why.
    std::error_code bindTo(asio::ip::tcp::acceptor& acceptor, int port, std::error_code& ipv4Only) const;

    asio::io_context& loop_;
    Factory factory_;
    Caps caps_;
    FirstSpeaker firstSpeaker_;
    std::chrono::seconds silentHold_{0};
    std::optional<asio::ip::address> address_;
    asio::ip::tcp::acceptor acceptor_;
    std::unique_ptr<platform::ConnectionWait> connectionWait_;
    asio::steady_timer retry_;
    bool listening_ = false;
    bool shutDown_ = false;
    // Tells apart the accepts of a socket that was closed since they began.
    unsigned generation_ = 0;
    std::unordered_set<std::shared_ptr<PeerConnection>> connections_;
    // Open connections by peer address; an address with none has no entry.
    std::map<asio::ip::address, std::size_t> perAddress_;
};

}  // namespace qv
