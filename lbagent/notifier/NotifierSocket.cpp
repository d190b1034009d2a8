#include "lbagent/notifier/NotifierSocket.h"

#include <asio/ip/v6_only.hpp>
#include <utility>

namespace qv {

NotifierSocket::NotifierSocket(asio::io_context& loop) : v4_(loop), v6_(loop) {}

std::error_code NotifierSocket::openOn(asio::ip::udp::socket& socket, const asio::ip::udp& protocol) {
    std::error_code error;
    if (socket.is_open()) return error;
    socket.open(protocol, error);
    if (!error && protocol == asio::ip::udp::v6()) socket.set_option(asio::ip::v6_only(true), error);
    if (!error) socket.bind(asio::ip::udp::endpoint(protocol, 0), error);
    if (!error) socket.non_blocking(true, error);
    if (error) {
        std::error_code ignored;
        socket.close(ignored);
    }
    return error;
}

std::error_code NotifierSocket::open() { return openOn(v4_, asio::ip::udp::v4()); }

void NotifierSocket::queue(std::string_view packet, const asio::ip::udp::endpoint& to, Completion done) {
    queued_.push_back({bytes_.size(), packet.size(), to, std::move(done)});
    bytes_.append(packet);
}

void NotifierSocket::sendFamily(const asio::ip::udp& protocol) {
    batch_.clear();
    for (const Queued& datagram : queued_) {
        if (datagram.to.protocol() != protocol) continue;
        batch_.push_back({std::string_view(bytes_).substr(datagram.offset, datagram.size), datagram.to, {}});
    }
    if (batch_.empty()) return;
    asio::ip::udp::socket& socket = protocol == asio::ip::udp::v6() ? v6_ : v4_;
    if (const std::error_code error = openOn(socket, protocol)) {
        for (platform::Datagram& datagram : batch_) datagram.result = error;
    } else {
        platform::sendDatagrams(socket, batch_);
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < queued_.size(); ++i) {
        if (queued_[i].to.protocol() == protocol) results_[i] = batch_[next++].result;
    }
}

void NotifierSocket::flush() {
    if (queued_.empty()) return;
    results_.assign(queued_.size(), std::error_code());
    sendFamily(asio::ip::udp::v4());
    sendFamily(asio::ip::udp::v6());
    // A completion that queues again is sent at the next flush.
    std::vector<Queued> sent;
    sent.swap(queued_);
    const std::vector<std::error_code> results = std::move(results_);
    bytes_.clear();
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i].done(results[i]);
}

void NotifierSocket::close() {
    queued_.clear();
    bytes_.clear();
    std::error_code ignored;
    v4_.close(ignored);
    v6_.close(ignored);
}

}  // namespace qv
