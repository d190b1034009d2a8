#pragma once
// Whether a client is attached to an xrdp session: xrdp connects to the
// session's channel server (xrdp-chansrv) through the socket
// <socket folder>/xrdp_chansrv_socket_<display> while a client is there and
// leaves it when the client goes. The channel library itself reports neither:
// its reads just time out, and it opens a channel with no client behind it.
// xrdp 0.9 keeps the sockets of every display in its socket folder, which is
// writable by every user; xrdp 0.10 keeps each user's in <folder>/<uid>, a
// folder of that user. So a socket file is believed only when it is a socket
// of the session's user or of root, and a user's folder only when it is a
// folder of that user or of root.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::dm::platform::linux_ {

// Where xrdp keeps the sockets of the displays.
inline constexpr std::string_view xrdpSocketRoot = "/run/xrdp/sockdir";

// The folder of the user's displays' sockets: <root>/<uid> where anything of
// that name is there (xrdp 0.10), else root itself (xrdp 0.9).
std::string xrdpSocketFolder(std::string_view root, uid_t uid);

// The channel library's socket (xrdpapi_<display>) and the channel server's.
std::string xrdpApiSocketPath(std::string_view folder, std::uint32_t display);
std::string chansrvSocketPath(std::string_view folder, std::uint32_t display);

// What a socket file (or, with S_IFDIR, a folder) in a folder that others may
// write to is, looked at without following a link.
struct SocketFile {
    enum Kind { Missing, Trusted, WrongType, OtherOwner } kind = Missing;
    uid_t owner = 0;  // of a file that is there
};
SocketFile inspectSocketFile(const std::string& path, mode_t type = S_IFSOCK);

// What /proc/net/unix shows of the display's channel server.
struct ChansrvSockets {
    bool listed = false;      // its socket is there at all
    std::string clientInode;  // the connection of the attached client; empty while none is
};
ChansrvSockets chansrvSockets(std::string_view procNetUnix, std::string_view folder, std::uint32_t display);

// The same, read from the file (procNetUnix: /proc/net/unix, or a fixture):
// nullopt when the channel server's socket is not listed at all (not an xrdp
// session), no client when its socket file belongs to someone else.
std::optional<ChansrvSockets> chansrvSockets(const std::string& procNetUnixPath, std::string_view folder,
                                             std::uint32_t display);

}  // namespace qv::dm::platform::linux_
