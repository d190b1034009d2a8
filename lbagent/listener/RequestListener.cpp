#include "lbagent/listener/RequestListener.h"

#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <system_error>
#include <utility>

#include "lbagent/platform/SocketCalls.h"
#include "lbagent/platform/SocketErrors.h"
#include "support/trace/TraceLog.h"

namespace qv {

namespace {

// Accept errors that last until descriptors or memory are freed elsewhere.
bool isShortage(const std::error_code& error) {
    return error == asio::error::no_descriptors || platform::isFileTableFull(error) ||
           error == asio::error::no_buffer_space || error == asio::error::no_memory;
}

// An IPv4 peer of a socket of both families comes as ::ffff:a.b.c.d: it is
// known, counted, allowed and named by its IPv4 address, as on an IPv4 socket.
asio::ip::address plainAddress(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

}  // namespace

RequestListener::RequestListener(asio::io_context& loop, CDataServer& server, const CRequestSocket::Limits& limits,
                                 const Caps& caps)
    : RequestListener(
          loop,
          [&server, limits](RequestListener& listener, AcceptedSocket socket, const asio::ip::address& peer) {
              return std::make_shared<CRequestSocket>(server, listener, std::move(socket), peer, limits);
          },
          caps, FirstSpeaker::Peer) {}

RequestListener::RequestListener(asio::io_context& loop, Factory factory, const Caps& caps, FirstSpeaker firstSpeaker)
    : loop_(loop),
      factory_(std::move(factory)),
      caps_(caps),
      firstSpeaker_(firstSpeaker),
      acceptor_(loop),
      connectionWait_(platform::makeConnectionWait(acceptor_)),
      retry_(loop) {}

void RequestListener::shutdown() {
    shutDown_ = true;
    close();
    const auto connections = std::move(connections_);
    connections_.clear();
    perAddress_.clear();
    for (const auto& connection : connections) connection->abandon();
}

std::error_code RequestListener::bindTo(asio::ip::tcp::acceptor& acceptor, int port, std::error_code& ipv4Only) const {
    if (port < 0 || port > 65535) return std::make_error_code(std::errc::invalid_argument);
    asio::ip::tcp::endpoint endpoint(address_.value_or(asio::ip::address_v6::any()), static_cast<unsigned short>(port));
    std::error_code error;
    acceptor.open(endpoint.protocol(), error);
    // Unless an address is set: one IPv6 socket that takes IPv4 peers as
    // well, or, where the system has no IPv6, every IPv4 address.
    if (!address_ && !error) acceptor.set_option(asio::ip::v6_only(false), error);
    if (!address_ && error) {
        ipv4Only = std::exchange(error, {});
        std::error_code ignored;
        acceptor.close(ignored);
        endpoint = asio::ip::tcp::endpoint(asio::ip::address_v4::any(), endpoint.port());
        acceptor.open(endpoint.protocol(), error);
    }
    if (!error) error = platform::claimPortAlone(acceptor.native_handle());
    if (!error) acceptor.bind(endpoint, error);
    return error;
}

std::error_code RequestListener::create(int port) {
    close();
    std::error_code ipv4Only;
    const std::error_code error = bindTo(acceptor_, port, ipv4Only);
    if (ipv4Only) traceAt(Warning, "No IPv6 on port %d, IPv4 alone: %s", port, ipv4Only.message());
    if (!error) return error;
    std::error_code ignored;
    acceptor_.close(ignored);
    return error;
}

std::error_code RequestListener::listen() {
    // The system's largest backlog, so that a burst of peers is not turned away.
    std::error_code error;
    acceptor_.listen(asio::socket_base::max_listen_connections, error);
    // Connections are taken without waiting, for as long as any waits.
    if (!error) acceptor_.non_blocking(true, error);
    if (error) return error;
    if (firstSpeaker_ == FirstSpeaker::Peer) silentHold_ = platform::handOverOnFirstData(acceptor_.native_handle());
    listening_ = true;
    waitForPeer();
    return error;
}

void RequestListener::close() {
    ++generation_;
    listening_ = false;
    retry_.cancel();
    connectionWait_->cancel();
    std::error_code ignored;
    acceptor_.close(ignored);
}

bool RequestListener::isPortAvailable(int port) {
    asio::ip::tcp::acceptor probe(loop_);
    std::error_code ipv4Only;
    std::error_code error = bindTo(probe, port, ipv4Only);
    if (!error) probe.listen(5, error);
    const bool available = !error;
    probe.close(error);
    return available;
}

int RequestListener::port() const {
    std::error_code error;
    if (!acceptor_.is_open()) return 0;
    const auto endpoint = acceptor_.local_endpoint(error);
    return error ? 0 : endpoint.port();
}

void RequestListener::waitForPeer() {
    connectionWait_->asyncWait([self = shared_from_this(), generation = generation_](const std::error_code& error) {
        // A wait of a socket closed since, or cut short by its close, ends here.
        if (error == asio::error::operation_aborted || self->shutDown_ || generation != self->generation_) return;
        if (error) return self->retryLater(generation);
        self->acceptWaiting(generation);
    });
}

void RequestListener::retryLater(unsigned generation) {
    retry_.expires_after(acceptRetryDelay);
    retry_.async_wait([self = shared_from_this(), generation](const std::error_code& waitError) {
        if (!waitError && generation == self->generation_) self->acceptWaiting(generation);
    });
}

void RequestListener::acceptWaiting(unsigned generation) {
    for (int taken = 0; taken < acceptBatch; ++taken) {
        std::error_code error;
        asio::ip::tcp::endpoint peer;
        AcceptedSocket socket = AcceptedSocket::accept(acceptor_, peer, error);
        // The port tells of new connections only as they come: it is watched
        // again once none waits.
        if (error == asio::error::would_block || error == asio::error::try_again) return waitForPeer();
        trace("Accept");
        if (isShortage(error)) return retryLater(generation);
        // Any other failure is of that one connection (gone before it was taken, say).
        if (!error) admit(std::move(socket), plainAddress(peer.address()));
        if (generation != generation_ || shutDown_) return;  // closed by what the connection did
    }
    // More may wait: they are taken after the events that came meanwhile.
    asio::post(loop_, [self = shared_from_this(), generation] {
        if (generation == self->generation_ && !self->shutDown_) self->acceptWaiting(generation);
    });
}

void RequestListener::admit(AcceptedSocket socket, const asio::ip::address& peer) {
    std::size_t& fromPeer = perAddress_[peer];
    if (connections_.size() >= caps_.total || fromPeer >= caps_.perAddress) {
        if (fromPeer == 0) perAddress_.erase(peer);
        trace("Connection refused from %s", peer.to_string());
        return;  // the socket closes as it goes
    }
    auto connection = factory_(*this, std::move(socket), peer);
    if (!connection) {
        if (fromPeer == 0) perAddress_.erase(peer);
        return;
    }
    ++fromPeer;
    connections_.insert(connection);
    connection->start();
}

void RequestListener::forget(const std::shared_ptr<PeerConnection>& connection) {
    if (connections_.erase(connection) == 0) return;
    const auto found = perAddress_.find(connection->peer());
    if (found != perAddress_.end() && --found->second == 0) perAddress_.erase(found);
}

}  // namespace qv
