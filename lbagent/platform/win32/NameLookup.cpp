/*
 * Resolves a host name to its IPv4 and IPv6 addresses with one blocking getaddrinfo call, copying
 * each usable entry out of the system's list before that list is freed. The error argument tells
 * the outcome: it is set when the lookup fails or yields no usable address, and cleared otherwise.
 */
#include "lbagent/platform/NameLookup.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <asio/error.hpp>
#include <cstring>

namespace qv::platform {

// Winsock is started by the agent's loop before any lookup is made.
std::vector<asio::ip::address> lookUpHost(const std::string& host, std::error_code& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type is asked for, so that an address is not listed again for each type.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    std::vector<asio::ip::address> addresses;
    if (rc != 0) {
        error = std::error_code(rc, asio::error::get_system_category());
        return addresses;
    }
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            addresses.emplace_back(asio::ip::address_v4(ntohl(v4->sin_addr.s_addr)));
        } else if (entry->ai_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &v6->sin6_addr, bytes.size());
            addresses.emplace_back(asio::ip::address_v6(bytes, v6->sin6_scope_id));
        }
    }
    ::freeaddrinfo(found);
    error = addresses.empty() ? std::error_code(asio::error::host_not_found) : std::error_code();
    return addresses;
}

}  // namespace qv::platform
