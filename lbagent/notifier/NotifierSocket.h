#pragma once
// The datagram sockets every notifier sends from: one for IPv4, and one for
// IPv6 opened at the first packet to an IPv6 address. However many notifiers
// there are, they hold no descriptor of their own.

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <string_view>
#include <system_error>

namespace qv {

class NotifierSocket {
public:
    explicit NotifierSocket(asio::io_context& loop);
    NotifierSocket(const NotifierSocket&) = delete;
    NotifierSocket& operator=(const NotifierSocket&) = delete;

    // Opens the IPv4 socket unless it is open; the reason when that fails.
    std::error_code open();
    // Sends one datagram without waiting; the reason when it is not sent.
    std::error_code sendTo(std::string_view packet, const asio::ip::udp::endpoint& to);
    void close();

private:
    static std::error_code openOn(asio::ip::udp::socket& socket, const asio::ip::udp& protocol);

    asio::ip::udp::socket v4_;
    asio::ip::udp::socket v6_;
};

}  // namespace qv
