#pragma once
// Whether a client is attached to an xrdp session: xrdp connects to the
// session's channel server (xrdp-chansrv) through the socket
// /run/xrdp/sockdir/xrdp_chansrv_socket_<display> while a client is there and
// leaves it when the client goes. The channel library itself reports neither:
// its reads just time out, and it opens a channel with no client behind it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::dm::platform::linux_ {

// From the text of /proc/net/unix: true when a connected socket of the
// display's channel server is listed, false when none is, nullopt when the
// channel server's socket is not there at all (not an xrdp session).
std::optional<bool> chansrvHasClient(std::string_view procNetUnix, std::uint32_t display);

// The same, read from the file (procNetUnix: /proc/net/unix, or a fixture).
std::optional<bool> chansrvHasClient(const std::string& procNetUnixPath, std::uint32_t display);

}  // namespace qv::dm::platform::linux_
