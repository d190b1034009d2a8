#pragma once
// Looking a host name up the system's way (hosts file, DNS, whatever the
// system is set to ask). The call waits as long as the system takes, which
// may be long when a name server does not answer: the agent makes it only
// off its loop (resolver/HostResolver).

#include <asio/ip/address.hpp>
#include <string>
#include <system_error>
#include <vector>

namespace qv::platform {

// The addresses of host in the order the system gives them; none, with the
// reason in error, when the name cannot be looked up.
std::vector<asio::ip::address> lookUpHost(const std::string& host, std::error_code& error);

}  // namespace qv::platform
