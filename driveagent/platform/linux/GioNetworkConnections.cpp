#include "driveagent/platform/linux/GioNetworkConnections.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "driveagent/platform/linux/GioMount.h"
#include "driveagent/platform/linux/SmbShares.h"
#include "driveagent/platform/linux/SmbUri.h"
#include "support/platform/linux/UniqueDir.h"
#include "support/text/AsciiCase.h"
#include "support/text/Utf.h"
#include "support/trace/TraceLog.h"

namespace qv::dm::platform::linux_ {

namespace {

constexpr std::uint32_t errorOpenFiles = 2401;  // ERROR_OPEN_FILES: files are open on the drive

std::string upperDrive(std::u16string_view driveName) { return asciiUpper(std::string_view(toUtf8(driveName))); }

bool endsWithError(const std::string& message, int error) { return message.ends_with(g_strerror(error)); }

// A GIO failure in Windows network numbers. GVfs reports many libsmbclient
// failures as G_IO_ERROR_FAILED with the system's error text at the end.
std::uint32_t networkError(const MountOutcome& outcome) {
    switch (outcome.code) {
        case G_IO_ERROR_HOST_NOT_FOUND:
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_TIMED_OUT:
        case G_IO_ERROR_HOST_UNREACHABLE:
        case G_IO_ERROR_NETWORK_UNREACHABLE: return netError::badNetPath;
        case G_IO_ERROR_NOT_FOUND: return netError::badNetName;
        case G_IO_ERROR_PERMISSION_DENIED: return netError::accessDenied;
        case G_IO_ERROR_BUSY: return netError::busy;
        case G_IO_ERROR_CANCELLED:
        case G_IO_ERROR_FAILED_HANDLED: return netError::cancelled;
        case G_IO_ERROR_NOT_SUPPORTED: return netError::noNetOrBadPath;  // no GVfs in this session
        case G_IO_ERROR_FAILED:
            for (const int e : {ECONNREFUSED, ETIMEDOUT, EHOSTUNREACH, ENETUNREACH, EHOSTDOWN})
                if (endsWithError(outcome.message, e)) return netError::badNetPath;
            if (endsWithError(outcome.message, ENOENT) || endsWithError(outcome.message, ENODEV))
                return netError::badNetName;
            if (endsWithError(outcome.message, EACCES) || endsWithError(outcome.message, EPERM))
                return netError::accessDenied;
            return netError::unexpectedNetError;
        default: return netError::unexpectedNetError;
    }
}

// "DOMAIN\user" names the domain; anything else is a plain user name.
MountCredentials credentialsOf(const std::u16string& userName, const std::optional<SecretText>& password) {
    MountCredentials credentials;
    const auto slash = userName.find(u'\\');
    credentials.user = toUtf8(slash == std::u16string::npos ? userName : userName.substr(slash + 1));
    if (slash != std::u16string::npos) credentials.domain = toUtf8(userName.substr(0, slash));
    if (password) credentials.password = SecretUtf8(toUtf8(password->view()));
    return credentials;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool sameCredentials(const std::optional<MountCredentials>& a, const std::optional<MountCredentials>& b) {
    if (!a || !b) return !a && !b;
    return sameName(a->user, b->user) && sameName(a->domain, b->domain) && a->password.view() == b->password.view();
}

MountCredentials copyOf(const MountCredentials& credentials) {
    return {credentials.user, credentials.domain, SecretUtf8(std::string(credentials.password.view()))};
}

void traceRefused(const std::string& server, const char16_t* what) {
    traceAt(Warning, u"Too many requests wait for the file server %s: %s", toUtf16(server), what);
}

// Whether the directory answers a read within timeoutMs: GVfs answers a share
// mounted again right after its unmount with I/O errors for a moment.
bool answersRead(const std::string& path, int timeoutMs, const MountCancel& cancel) {
    constexpr auto retry = std::chrono::milliseconds(50);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (qv::platform::UniqueDir dir = qv::platform::UniqueDir::open(path.c_str())) {
            errno = 0;
            if (dir.next() != nullptr || errno == 0) return true;
        }
        if (cancel.cancelled() || std::chrono::steady_clock::now() + retry > deadline) return false;
        std::this_thread::sleep_for(retry);
    }
}

}  // namespace

// A mount that holds a drive of ours, as the worker is told of it.
struct GioNetworkConnections::KnownMount {
    std::string root;
    std::optional<MountCredentials> credentials;
};

// An add in flight, shared by the agent's thread and the worker.
struct GioNetworkConnections::PendingAdd {
    MountCancel cancel;
    std::mutex mutex;
    bool givenUp = false;    // the agent no longer waits for it
    bool committed = false;  // the worker counts its mount as a drive's
    Done done;               // the agent's thread's alone
};

// What the worker needs to mount a share, copied for it.
struct GioNetworkConnections::MountJob {
    std::string uri;
    std::string host;
    std::string share;
    std::optional<MountCredentials> credentials;
    std::vector<KnownMount> known;
    std::shared_ptr<PendingAdd> add;
};

// What the worker hands back: the mount and its local path, or the failure.
struct GioNetworkConnections::Mounted {
    Expected<void, std::uint32_t> outcome;
    std::string root;
    std::string path;
    bool answered = false;  // a read of its root worked
    std::optional<MountCredentials> credentials;
};

GioNetworkConnections::GioNetworkConnections(std::string drivesDirectory, BookmarkDriveList* bookmarks,
                                             std::uint16_t port, Dispatcher& dispatcher, int timeoutMs)
    : drives_(std::move(drivesDirectory)),
      bookmarks_(bookmarks),
      port_(port),
      timeoutMs_(timeoutMs),
      workers_(dispatcher) {}

GioNetworkConnections::~GioNetworkConnections() {
    for (const auto& add : pending_) add->cancel.cancel();
}

std::string GioNetworkConnections::linkPath(std::u16string_view driveName) const {
    return drives_ + "/" + upperDrive(driveName);
}

void GioNetworkConnections::addConnection(const NetResource& resource, const std::optional<SecretText>& password,
                                          const std::optional<std::u16string>& userName, Done done) {
    if (!isDriveName(resource.localName)) return done(Unexpected(netError::badDevice));
    const std::string drive = upperDrive(resource.localName);
    const std::string link = linkPath(resource.localName);
    struct stat st {};
    if (connected_.contains(drive) || ::lstat(link.c_str(), &st) == 0)
        return done(Unexpected(netError::alreadyAssigned));
    if (resource.type != resourceTypeDisk) return done(Unexpected(netError::badDevType));
    const auto location = smbLocation(resource.remoteName, port_);
    if (!location) return done(Unexpected(netError::badNetName));

    auto job = std::make_shared<MountJob>();
    job->uri = location->uri;
    job->host = location->host;
    job->share = location->share;
    if (userName) job->credentials.emplace(credentialsOf(*userName, password));
    for (const auto& [name, known] : connected_) {
        std::optional<MountCredentials> credentials;
        if (known.credentials) credentials.emplace(copyOf(*known.credentials));
        job->known.push_back({known.mountRoot, std::move(credentials)});
    }
    job->add = std::make_shared<PendingAdd>();

    const std::string server = location->host;
    const std::u16string label = toUtf16(location->share) + u" on '" + toUtf16(server) + u"' (" + toUtf16(drive) + u")";
    const bool queued = workers_.run(server, [this, job, server, drive, label]() -> BackgroundWorker::Then {
        auto mounted = std::make_shared<Mounted>(mount(*job));
        return [this, add = job->add, server, drive, label, mounted] {
            linkMounted(add, server, drive, label, std::move(*mounted));
        };
    });
    if (!queued) {
        traceRefused(server, u"the drive is not connected");
        return done(Unexpected(netError::busy));
    }
    // What follows the mount runs on this thread, after this call.
    job->add->done = std::move(done);
    pending_.push_back(job->add);
}

GioNetworkConnections::Mounted GioNetworkConnections::mount(const MountJob& job) {
    Mounted result{Unexpected(netError::unexpectedNetError), {}, {}, false, {}};
    const MountCredentials* credentials = job.credentials ? &*job.credentials : nullptr;
    // GVfs hands a mounted share out again whatever credentials come with the request.
    if (const auto mountedRoot = mountRootOf(job.uri)) {
        if (const auto failure = checkMounted(*mountedRoot, job)) {
            result.outcome = Unexpected(*failure);
            return result;
        }
    }
    const MountOutcome outcome = mountLocation(job.uri, credentials, timeoutMs_, &job.add->cancel);
    switch (outcome.kind) {
        case MountOutcome::Kind::Mounted: break;
        case MountOutcome::Kind::TimedOut: result.outcome = Unexpected(netError::badNetPath); return result;
        case MountOutcome::Kind::Failed: result.outcome = Unexpected(networkError(outcome)); return result;
        case MountOutcome::Kind::Refused: {
            if (!credentials) {
                result.outcome = Unexpected(netError::accessDenied);
                return result;
            }
            // GVfs asks again both for a refused password and for a share the
            // server does not have. The server's share list, asked for with these
            // credentials and never anonymously, tells them apart.
            const auto shares = listShares(job.host, port_, *credentials, timeoutMs_);
            result.outcome = Unexpected(netError::badNetName);
            if (!shares) result.outcome = Unexpected(netError::invalidPassword);
            for (const auto& share : shares ? *shares : std::vector<std::string>{})
                if (sameName(share, job.share)) result.outcome = Unexpected(netError::accessDenied);
            return result;
        }
    }

    const auto root = mountRootOf(job.uri);
    const auto path = localPath(job.uri);
    const bool unused = root && usersOf(*root) == 0;
    if (!root || !path) {
        // GVfs mounted the share but offers no local path (gvfsd-fuse is not running).
        if (unused) unmountLocation(*root, false, timeoutMs_);
        result.outcome = Unexpected(netError::noNetOrBadPath);
        return result;
    }
    result.answered = answersRead(*path, readableWaitMs, job.add->cancel);
    {
        const std::lock_guard lock(job.add->mutex);
        if (job.add->givenUp) {
            if (unused) unmountLocation(*root, false, timeoutMs_);
            result.outcome = Unexpected(netError::cancelled);
            return result;
        }
        job.add->committed = true;
    }
    {
        const std::lock_guard lock(mountUsersMutex_);
        ++mountUsers_[*root];
    }
    result.outcome = {};
    result.root = *root;
    result.path = *path;
    if (job.credentials) result.credentials.emplace(copyOf(*job.credentials));
    return result;
}

// The failure of connecting to a share that is mounted already at root: 1219
// when a drive of ours has it with other credentials, 86 when it was mounted
// elsewhere and the server refuses these; nothing when it may be used.
std::optional<std::uint32_t> GioNetworkConnections::checkMounted(const std::string& root, const MountJob& job) const {
    for (const auto& known : job.known) {
        if (known.root != root) continue;
        if (sameCredentials(known.credentials, job.credentials)) return std::nullopt;
        return netError::sessionCredentialConflict;
    }
    // Mounted by someone else in the session, with credentials unknown here: these must at least be right.
    if (!job.credentials) return std::nullopt;
    const auto shares = listShares(job.host, port_, *job.credentials, timeoutMs_);
    if (!shares && shares.error() == ShareListFailure::Refused) return netError::invalidPassword;
    return std::nullopt;
}

void GioNetworkConnections::linkMounted(const std::shared_ptr<PendingAdd>& add, const std::string& server,
                                        const std::string& drive, const std::u16string& label, Mounted mounted) {
    std::erase(pending_, add);
    if (add->givenUp) {
        // Mounted for a drive nobody waits for any more: it goes again.
        if (mounted.outcome) releaseLater(server, mounted.root);
        return;
    }
    const Done done = std::move(add->done);
    if (!mounted.outcome) return done(mounted.outcome);
    if (!mounted.answered)
        traceAt(Warning, u"The drive %s did not answer a read within %d ms: it is linked all the same", toUtf16(drive),
                readableWaitMs);
    const std::string link = drives_ + "/" + drive;
    if (::symlink(mounted.path.c_str(), link.c_str()) != 0) {
        const bool taken = errno == EEXIST;
        releaseLater(server, mounted.root);
        return done(Unexpected(taken ? netError::alreadyAssigned : netError::noNetOrBadPath));
    }
    connected_[drive] = Drive{server, mounted.root, std::move(mounted.credentials), ++lastSerial_};
    if (bookmarks_ != nullptr) bookmarks_->add(toUtf16(drive), label);
    done({});
}

void GioNetworkConnections::cancelPendingAdds() {
    for (const auto& add : std::exchange(pending_, {})) {
        {
            const std::lock_guard lock(add->mutex);
            add->givenUp = true;
        }
        add->cancel.cancel();
        const Done done = std::move(add->done);
        done(Unexpected(netError::cancelled));
    }
}

// One drive fewer on the mount; the last one unmounts it. An unmount that
// files still hold keeps the drive.
Expected<void, std::uint32_t> GioNetworkConnections::release(const std::string& root, bool force) {
    {
        const std::lock_guard lock(mountUsersMutex_);
        const auto users = mountUsers_.find(root);
        if (users != mountUsers_.end() && --users->second > 0) return {};
        if (users != mountUsers_.end()) mountUsers_.erase(users);
    }
    const MountOutcome unmounted = unmountLocation(root, force, timeoutMs_);
    if (unmounted.kind == MountOutcome::Kind::Failed && unmounted.code == G_IO_ERROR_BUSY) {
        const std::lock_guard lock(mountUsersMutex_);
        ++mountUsers_[root];
        return Unexpected(errorOpenFiles);
    }
    return {};
}

int GioNetworkConnections::usersOf(const std::string& root) {
    const std::lock_guard lock(mountUsersMutex_);
    const auto users = mountUsers_.find(root);
    return users == mountUsers_.end() ? 0 : users->second;
}

void GioNetworkConnections::releaseLater(const std::string& server, const std::string& root) {
    const bool queued = workers_.run(server, [this, root] {
        static_cast<void>(release(root, false));
        return BackgroundWorker::Then();
    });
    if (!queued) traceRefused(server, u"a mount no drive uses stays");
}

void GioNetworkConnections::unlink(const std::string& drive) {
    const std::string link = drives_ + "/" + drive;
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(link.c_str());
    if (bookmarks_ != nullptr) bookmarks_->remove(toUtf16(drive));
}

void GioNetworkConnections::cancelConnection(std::u16string_view localName, bool force, Done done) {
    if (!isDriveName(localName)) return done(Unexpected(netError::badDevice));
    const std::string drive = upperDrive(localName);
    const std::string link = linkPath(localName);
    struct stat st {};
    const bool linked = ::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    const auto found = connected_.find(drive);
    if (!linked && found == connected_.end()) return done(Unexpected(netError::notConnected));
    if (found == connected_.end()) {
        unlink(drive);  // a link left behind: nothing to unmount
        return done({});
    }

    const std::string server = found->second.server;
    const std::string root = found->second.mountRoot;
    if (force) {
        // Out of the user's sight at once; the file server may take its time.
        connected_.erase(found);
        unlink(drive);
        const bool queued = workers_.run(server, [this, root, done]() -> BackgroundWorker::Then {
            const auto released = release(root, true);
            return [done, released] { done(released); };
        });
        if (!queued) {
            traceRefused(server, u"the drive's mount stays");
            done(Unexpected(netError::busy));
        }
        return;
    }
    // Files may be open on the drive: it stays until the unmount lets it go.
    const std::uint64_t serial = found->second.serial;
    const bool queued = workers_.run(server, [this, root, drive, serial, done]() -> BackgroundWorker::Then {
        const auto released = release(root, false);
        return [this, drive, serial, done, released] {
            if (!released) return done(released);
            if (const auto now = connected_.find(drive); now != connected_.end() && now->second.serial == serial) {
                connected_.erase(now);
                unlink(drive);
            }
            done({});
        };
    });
    if (!queued) {
        traceRefused(server, u"the drive stays");
        done(Unexpected(netError::busy));
    }
}

}  // namespace qv::dm::platform::linux_
