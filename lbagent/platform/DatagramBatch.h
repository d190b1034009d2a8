#pragma once
// Sending many datagrams from one UDP socket at once: the notifiers' packets
// of a tick leave in as few system calls as the system allows.

#include <asio/ip/udp.hpp>
#include <span>
#include <string_view>
#include <system_error>

namespace qv::platform {

struct Datagram {
    std::string_view bytes;
    asio::ip::udp::endpoint to;
    // Why this datagram was not sent; no error when it was.
    std::error_code result;
};

// Sends every datagram in order without waiting and sets the result of each.
// A datagram that fails is not tried again; the ones after it still go.
void sendDatagrams(asio::ip::udp::socket& socket, std::span<Datagram> datagrams);

}  // namespace qv::platform
