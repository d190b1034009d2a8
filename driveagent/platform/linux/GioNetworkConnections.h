#pragma once
// The session's network drives on Linux: a share is mounted in the user's
// session through GVfs (GIO), and the drive is a symbolic link "H:" in the
// drives folder that points at the mount's local (FUSE) path, with a bookmark
// in the file manager's drive list. What may wait for the file server (the
// mount, the credential check, the share list, the unmount) runs on the
// worker thread of its file server, one job after another, each bounded by a
// time-out, so a server that does not answer holds up only its own drives;
// the links, the bookmarks and the list of drives stay on the agent's thread. A drive is
// linked once its mount answers a read of its root (or a short wait has
// passed), so that nothing opening it the moment it appears gets an I/O
// error. A forced disconnection takes the link and the bookmark away at once
// and unmounts in the background. A share already mounted is used again only
// with the credentials it was mounted with: others fail with 1219, as
// Windows answers a second connection to a server under other credentials.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driveagent/platform/Dispatcher.h"
#include "driveagent/platform/NetworkConnections.h"
#include "driveagent/platform/linux/BookmarkDriveList.h"
#include "driveagent/platform/linux/GioMount.h"
#include "driveagent/platform/linux/ServerWorkers.h"

namespace qv::dm::platform::linux_ {

class GioNetworkConnections : public NetworkConnections {
public:
    static constexpr int defaultTimeoutMs = 30000;
    // How long a new mount has to answer a read of its root before its drive is linked all the same.
    static constexpr int readableWaitMs = 3000;

    // port 0 uses the SMB default; bookmarks may be null (no drive list entries).
    // The dispatcher takes the outcomes to the agent's thread and must outlive this.
    GioNetworkConnections(std::string drivesDirectory, BookmarkDriveList* bookmarks, std::uint16_t port,
                          Dispatcher& dispatcher, int timeoutMs = defaultTimeoutMs);
    // Cancels the mounts in flight and waits for the jobs running (each
    // bounded by its time-out); unmounts not yet begun are dropped.
    ~GioNetworkConnections() override;
    GioNetworkConnections(const GioNetworkConnections&) = delete;
    GioNetworkConnections& operator=(const GioNetworkConnections&) = delete;

    void addConnection(const NetResource& resource, const std::optional<SecretText>& password,
                       const std::optional<std::u16string>& userName, Done done) override;
    void cancelConnection(std::u16string_view localName, bool force, Done done) override;
    void cancelPendingAdds() override;

    // The link of a drive such as "h:" (the letter upper-cased).
    std::string linkPath(std::u16string_view driveName) const;

private:
    struct Drive {
        std::string server;                           // the host of its share, whose worker unmounts it
        std::string mountRoot;                        // URI of the mount's root; several drives may share one mount
        std::optional<MountCredentials> credentials;  // those of the mount; none: anonymous
        std::uint64_t serial = 0;                     // tells this drive from a later one of the same name
    };
    struct KnownMount;
    struct PendingAdd;
    struct MountJob;
    struct Mounted;

    // On a server's worker thread.
    Mounted mount(const MountJob& job);
    std::optional<std::uint32_t> checkMounted(const std::string& root, const MountJob& job) const;
    Expected<void, std::uint32_t> release(const std::string& root, bool force);
    int usersOf(const std::string& root);
    // On the agent's thread.
    void linkMounted(const std::shared_ptr<PendingAdd>& add, const std::string& server, const std::string& drive,
                     const std::u16string& label, Mounted mounted);
    void unlink(const std::string& drive);
    // Unmounts root in the background when no other drive uses it.
    void releaseLater(const std::string& server, const std::string& root);

    std::string drives_;
    BookmarkDriveList* bookmarks_;
    std::uint16_t port_;
    int timeoutMs_;
    std::map<std::string, Drive> connected_;  // by link name, "H:"
    std::uint64_t lastSerial_ = 0;
    std::vector<std::shared_ptr<PendingAdd>> pending_;
    // The workers': how many drives use each mount root. A root is one
    // server's, so only that server's worker changes its count.
    std::map<std::string, int> mountUsers_;
    std::mutex mountUsersMutex_;
    ServerWorkers workers_;  // last: their jobs end before the rest goes
};

}  // namespace qv::dm::platform::linux_
