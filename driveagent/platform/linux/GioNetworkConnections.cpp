#include "driveagent/platform/linux/GioNetworkConnections.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driveagent/platform/linux/GioMount.h"
#include "driveagent/platform/linux/SmbShares.h"
#include "driveagent/platform/linux/SmbUri.h"
#include "support/text/AsciiCase.h"
#include "support/text/Utf.h"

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

}  // namespace

GioNetworkConnections::GioNetworkConnections(std::string drivesDirectory, BookmarkDriveList* bookmarks,
                                             std::uint16_t port, int timeoutMs)
    : drives_(std::move(drivesDirectory)), bookmarks_(bookmarks), port_(port), timeoutMs_(timeoutMs) {}

std::string GioNetworkConnections::linkPath(std::u16string_view driveName) const {
    return drives_ + "/" + upperDrive(driveName);
}

Expected<void, std::uint32_t> GioNetworkConnections::addConnection(const NetResource& resource,
                                                                   const std::optional<SecretText>& password,
                                                                   const std::optional<std::u16string>& userName) {
    if (!isDriveName(resource.localName)) return Unexpected(netError::badDevice);
    const std::string drive = upperDrive(resource.localName);
    const std::string link = linkPath(resource.localName);
    struct stat st {};
    if (connected_.contains(drive) || ::lstat(link.c_str(), &st) == 0) return Unexpected(netError::alreadyAssigned);
    if (resource.type != resourceTypeDisk) return Unexpected(netError::badDevType);
    const auto location = smbLocation(resource.remoteName, port_);
    if (!location) return Unexpected(netError::badNetName);

    std::optional<MountCredentials> credentials;
    if (userName) credentials.emplace(credentialsOf(*userName, password));
    // GVfs hands a mounted share out again whatever credentials come with the request.
    if (const auto mountedRoot = mountRootOf(location->uri)) {
        if (const auto failure = checkMounted(*mountedRoot, location->host, credentials)) return Unexpected(*failure);
    }
    const MountOutcome mounted = mountLocation(location->uri, credentials ? &*credentials : nullptr, timeoutMs_);
    switch (mounted.kind) {
        case MountOutcome::Kind::Mounted: break;
        case MountOutcome::Kind::TimedOut: return Unexpected(netError::badNetPath);
        case MountOutcome::Kind::Failed: return Unexpected(networkError(mounted));
        case MountOutcome::Kind::Refused: {
            if (!credentials) return Unexpected(netError::accessDenied);
            // GVfs asks again both for a refused password and for a share the
            // server does not have. The server's share list, asked for with these
            // credentials and never anonymously, tells them apart.
            const auto shares = listShares(location->host, port_, *credentials, timeoutMs_);
            if (!shares) return Unexpected(netError::invalidPassword);
            for (const auto& share : *shares)
                if (sameName(share, location->share)) return Unexpected(netError::accessDenied);
            return Unexpected(netError::badNetName);
        }
    }

    const auto root = mountRootOf(location->uri);
    const auto path = localPath(location->uri);
    if (!root || !path) {
        // GVfs mounted the share but offers no local path (gvfsd-fuse is not running).
        if (root) unmountLocation(*root, false, timeoutMs_);
        return Unexpected(netError::noNetOrBadPath);
    }
    if (::symlink(path->c_str(), link.c_str()) != 0) {
        const bool taken = errno == EEXIST;
        bool shared = false;
        for (const auto& [name, other] : connected_) shared = shared || other.mountRoot == *root;
        if (!shared) unmountLocation(*root, false, timeoutMs_);
        return Unexpected(taken ? netError::alreadyAssigned : netError::noNetOrBadPath);
    }
    std::optional<MountCredentials> kept;
    if (credentials) kept.emplace(copyOf(*credentials));
    connected_[drive] = Drive{*root, std::move(kept)};
    if (bookmarks_ != nullptr) {
        const std::u16string label =
            toUtf16(location->share) + u" on '" + toUtf16(location->host) + u"' (" + toUtf16(drive) + u")";
        bookmarks_->add(toUtf16(drive), label);
    }
    return {};
}

std::optional<std::uint32_t> GioNetworkConnections::checkMounted(
    const std::string& root, const std::string& host, const std::optional<MountCredentials>& credentials) const {
    for (const auto& [name, drive] : connected_) {
        if (drive.mountRoot != root) continue;
        if (sameCredentials(drive.credentials, credentials)) return std::nullopt;
        return netError::sessionCredentialConflict;
    }
    // Mounted by someone else in the session, with credentials unknown here: these must at least be right.
    if (!credentials) return std::nullopt;
    const auto shares = listShares(host, port_, *credentials, timeoutMs_);
    if (!shares && shares.error() == ShareListFailure::Refused) return netError::invalidPassword;
    return std::nullopt;
}

Expected<void, std::uint32_t> GioNetworkConnections::cancelConnection(std::u16string_view localName, bool force) {
    if (!isDriveName(localName)) return Unexpected(netError::badDevice);
    const std::string drive = upperDrive(localName);
    const std::string link = linkPath(localName);
    struct stat st {};
    const bool linked = ::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    const auto found = connected_.find(drive);
    if (!linked && found == connected_.end()) return Unexpected(netError::notConnected);

    if (found != connected_.end()) {
        bool shared = false;
        for (const auto& [name, other] : connected_)
            shared = shared || (name != drive && other.mountRoot == found->second.mountRoot);
        if (!shared) {
            const MountOutcome unmounted = unmountLocation(found->second.mountRoot, force, timeoutMs_);
            if (unmounted.kind == MountOutcome::Kind::Failed && unmounted.code == G_IO_ERROR_BUSY)
                return Unexpected(errorOpenFiles);
        }
        connected_.erase(found);
    }
    if (linked) ::unlink(link.c_str());
    if (bookmarks_ != nullptr) bookmarks_->remove(toUtf16(drive));
    return {};
}

}  // namespace qv::dm::platform::linux_
