#pragma once
// The session's network drives on Linux: a share is mounted in the user's
// session through GVfs (GIO), and the drive is a symbolic link "H:" in the
// drives folder that points at the mount's local (FUSE) path, with a bookmark
// in the file manager's drive list. Calls are synchronous like the Windows
// calls they stand for: each runs the GIO operation on a private main context
// and gives up after a time-out.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "driveagent/platform/NetworkConnections.h"
#include "driveagent/platform/linux/BookmarkDriveList.h"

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
        std::string mountRoot;  // URI of the mount's root; several drives may share one mount
    };

    std::string drives_;
    BookmarkDriveList* bookmarks_;
    std::uint16_t port_;
    int timeoutMs_;
    std::map<std::string, Drive> connected_;  // by link name, "H:"
};

}  // namespace qv::dm::platform::linux_
