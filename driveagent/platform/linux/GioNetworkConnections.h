#pragma once
// The session's network drives on Linux: a share is mounted in the user's
// session through GVfs (GIO), and the drive is a symbolic link "H:" in the
// drives folder that points at the mount's local (FUSE) path, with a bookmark
// in the file manager's drive list. Calls are synchronous like the Windows
// calls they stand for: each runs the GIO operation on a private main context
// and gives up after a time-out. A share already mounted is used again only
// with the credentials it was mounted with: others fail with 1219, as
// Windows answers a second connection to a server under other credentials.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "driveagent/platform/NetworkConnections.h"
#include "driveagent/platform/linux/BookmarkDriveList.h"
#include "driveagent/platform/linux/GioMount.h"

namespace qv::dm::platform::linux_ {

class GioNetworkConnections : public NetworkConnections {
public:
    static constexpr int defaultTimeoutMs = 30000;

    // port 0 uses the SMB default; bookmarks may be null (no drive list entries).
    GioNetworkConnections(std::string drivesDirectory, BookmarkDriveList* bookmarks, std::uint16_t port,
                          int timeoutMs = defaultTimeoutMs);

    Expected<void, std::uint32_t> addConnection(const NetResource& resource, const std::optional<SecretText>& password,
                                                const std::optional<std::u16string>& userName) override;
    Expected<void, std::uint32_t> cancelConnection(std::u16string_view localName, bool force) override;

    // The link of a drive such as "h:" (the letter upper-cased).
    std::string linkPath(std::u16string_view driveName) const;

private:
    struct Drive {
        std::string mountRoot;                        // URI of the mount's root; several drives may share one mount
        std::optional<MountCredentials> credentials;  // those of the mount; none: anonymous
    };

    // The failure of connecting to a share that is mounted already at root:
    // 1219 when it was mounted here with other credentials, 86 when it was
    // mounted elsewhere and the server refuses these; nothing when it may be used.
    std::optional<std::uint32_t> checkMounted(const std::string& root, const std::string& host,
                                              const std::optional<MountCredentials>& credentials) const;

    std::string drives_;
    BookmarkDriveList* bookmarks_;
    std::uint16_t port_;
    int timeoutMs_;
    std::map<std::string, Drive> connected_;  // by link name, "H:"
};

}  // namespace qv::dm::platform::linux_
