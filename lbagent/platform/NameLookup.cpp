#include "lbagent/platform/NameLookup.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

namespace qv::platform {

// Asio's resolver asks the system's getaddrinfo on both systems and maps its
// failures to error codes; a synchronous lookup needs no running loop.
std::vector<asio::ip::address> lookUpHost(const std::string& host, std::error_code& error) {
    asio::io_context context;
    asio::ip::udp::resolver resolver(context);
    const auto found = resolver.resolve(host, "", asio::ip::resolver_base::flags(), error);
    std::vector<asio::ip::address> addresses;
    if (error) return addresses;
    for (const auto& entry : found) addresses.push_back(entry.endpoint().address());
    if (addresses.empty()) error = asio::error::host_not_found;
    return addresses;
}

}  // namespace qv::platform
