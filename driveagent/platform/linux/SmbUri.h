#pragma once
// Turns a share text from the client (\\host\share\optional\path) into the
// smb:// URI that GVfs mounts. Host and path come from the remote client, so
// each part is checked and escaped: nothing in them can add a user, a port, a
// query or another path to the URI.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::dm::platform::linux_ {

struct SmbLocation {
    std::string host;   // as written in the URI (an IPv6 address in brackets)
    std::string share;  // the share name as received, UTF-8
    std::string uri;    // smb://host[:port]/share[/path], every path part escaped
};

// nullopt when the text is not \\host\share[\path...] with a plain host name or
// address and share and path parts that a Windows share can have. port 0
// leaves the port out of the URI.
std::optional<SmbLocation> smbLocation(std::u16string_view remoteName, std::uint16_t port);

// The port of QUORVANE_SMB_PORT (1 to 65535), 0 when it is unset or not a port.
std::uint16_t configuredSmbPort();

}  // namespace qv::dm::platform::linux_
