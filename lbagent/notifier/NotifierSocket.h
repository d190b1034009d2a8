#pragma once
// The datagram sockets every notifier sends from: one for IPv4, and one for
// IPv6 opened at the first packet to an IPv6 address. However many notifiers
// there are, they hold no descriptor of their own. The packets of a tick are
// queued and leave together when the tick flushes them.

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lbagent/platform/DatagramBatch.h"

namespace qv {

class NotifierSocket {
public:
    // Told whether its datagram was sent: no error when it was.
    using Completion = std::function<void(const std::error_code&)>;

    explicit NotifierSocket(asio::io_context& loop);
    NotifierSocket(const NotifierSocket&) = delete;
    NotifierSocket& operator=(const NotifierSocket&) = delete;

    // Opens the IPv4 socket unless it is open; the reason when that fails.
    std::error_code open();
    // Queues one datagram for the next flush; done hears how it went.
    void queue(std::string_view packet, const asio::ip::udp::endpoint& to, Completion done);
    // Sends every queued datagram without waiting, in the order queued, and
    // then calls each completion in that order.
    void flush();
    // Drops what is queued, unsent and untold.
    void close();

private:
    struct Queued {
        std::size_t offset;
        std::size_t size;
        asio::ip::udp::endpoint to;
        Completion done;
    };

    static std::error_code openOn(asio::ip::udp::socket& socket, const asio::ip::udp& protocol);
    // Sends the queued datagrams of one address family through its socket.
    void sendFamily(const asio::ip::udp& protocol);

    asio::ip::udp::socket v4_;
    asio::ip::udp::socket v6_;
    // The bytes of every queued packet, one after the other.
    std::string bytes_;
    std::vector<Queued> queued_;
    std::vector<platform::Datagram> batch_;
    std::vector<std::error_code> results_;
};

}  // namespace qv
