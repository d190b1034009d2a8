#include "lbagent/notifier/NotifierSocket.h"

#include <asio/ip/v6_only.hpp>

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

std::error_code NotifierSocket::sendTo(std::string_view packet, const asio::ip::udp::endpoint& to) {
    const bool v6 = to.protocol() == asio::ip::udp::v6();
    asio::ip::udp::socket& socket = v6 ? v6_ : v4_;
    std::error_code error = openOn(socket, to.protocol());
    if (!error) socket.send_to(asio::buffer(packet.data(), packet.size()), to, 0, error);
    return error;
}

void NotifierSocket::close() {
    std::error_code ignored;
    v4_.close(ignored);
    v6_.close(ignored);
}

}  // namespace qv
