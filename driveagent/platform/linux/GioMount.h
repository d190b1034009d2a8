#pragma once
// Synchronous GVfs mount operations over GIO: each runs on a private main
// context until it finishes or its time-out passes (then it is cancelled).
// Credentials answer the first password request only and are never saved; a
// second request means they were refused and is aborted. They may run on any
// thread; a MountCancel stops one from another.

#include <optional>
#include <string>

#include "driveagent/codec/SecretText.h"

namespace qv::dm::platform::linux_ {

// Cancels the operations it is given to, from any thread, at once or before they start.
class MountCancel {
public:
    MountCancel();
    ~MountCancel();
    MountCancel(const MountCancel&) = delete;
    MountCancel& operator=(const MountCancel&) = delete;

    void cancel();
    bool cancelled() const;
    void* cancellable() const { return cancellable_; }  // the GCancellable

private:
    void* cancellable_;
};

struct MountCredentials {
    std::string user;
    std::string domain;
    SecretUtf8 password;
};

struct MountOutcome {
    enum class Kind {
        Mounted,   // mounted now or already before
        Refused,   // the password request came again (or anonymous access is not offered)
        TimedOut,  // the time-out passed and the operation was cancelled
        Failed,    // GIO reported an error: see code and message
    };
    Kind kind = Kind::Failed;
    int code = 0;  // a GIOErrorEnum value, or -1 for an error of another domain
    std::string message;
};

// Mounts the enclosing volume of uri. No credentials answers anonymously.
MountOutcome mountLocation(const std::string& uri, const MountCredentials* credentials, int timeoutMs,
                           const MountCancel* cancel = nullptr);

// The local path of uri (the FUSE path of a GVfs location); nullopt when it has none.
std::optional<std::string> localPath(const std::string& uri);

// The URI of the root of the mount that holds uri; nullopt when it is not mounted.
std::optional<std::string> mountRootOf(const std::string& uri);

// Unmounts the mount that holds uri; the outcome's kind is Mounted on success.
MountOutcome unmountLocation(const std::string& uri, bool force, int timeoutMs, const MountCancel* cancel = nullptr);

}  // namespace qv::dm::platform::linux_
