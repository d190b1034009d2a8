/*
 * Reaches the remote client through xrdp's channel library, which is loaded at run time and called
 * through a table of function pointers. Opening goes through fixed gates: library and entry
 * points, ownership of the socket files, presence of a client, the library's own open, then the
 * identity of the connected peer. Failed opens are remembered per client, so one that keeps
 * failing is given up until another attaches. Reads and writes use the handle this leaves behind,
 * and an empty read also checks whether the client has gone.
 */
#include "driveagent/platform/linux/XrdpChannel.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "driveagent/QVDMP.h"
#include "support/text/Utf.h"
#include "support/trace/TraceLog.h"

namespace qv::dm::platform::linux_ {

// The few entry points of the library, declared after the Terminal Services
// API they mirror (BOOL results, DWORD arguments, channel handles as pointers).
struct XrdpChannel::Api {
    using OpenEx = void* (*)(unsigned int sessionId, const char* name, unsigned int flags);
    using Open = void* (*)(void* server, unsigned int sessionId, const char* name);
    using Read = int (*)(void* channel, unsigned int timeoutMs, char* buffer, unsigned int size, unsigned int* read);
    using Write = int (*)(void* channel, const char* buffer, unsigned int length, unsigned int* written);
    using Close = int (*)(void* channel);
    using Query = int (*)(void* channel, int virtualClass, void** buffer, unsigned int* bytes);
    using FreeMemory = void (*)(void* memory);

    // A pointer stays null when the library lacks the symbol. Either of the two open functions
    // will do, and read, write and close are required. Without query the open goes ahead, but
    // checkPeer then finds no descriptor and turns the channel down.
    OpenEx openEx = nullptr;
    Open open = nullptr;
    Read read = nullptr;
    Write write = nullptr;
    Close close = nullptr;
    Query query = nullptr;
    FreeMemory freeMemory = nullptr;
};

namespace {

constexpr unsigned int currentSession = 0xFFFFFFFFu;
// WTSVirtualChannelQuery's class for the channel's descriptor.
constexpr int virtualFileHandle = 1;
// The library turns a time-out into a select() time-out through an int of
// microseconds: this keeps it well inside.
constexpr int longestWaitMs = 60'000;
// How long the channel of a newly attached client is tried before that client
// is left alone: xrdp's channel server offers it a moment after the client comes.
constexpr auto clientOpenWindow = std::chrono::seconds(10);
// Debian installs the library in xrdp's own folder, outside the loader's path.
constexpr const char* libraryNames[] = {"libxrdpapi.so.0", "/usr/lib/" QV_LIBRARY_ARCHITECTURE "/xrdp/libxrdpapi.so.0",
                                        "/usr/lib/xrdp/libxrdpapi.so.0"};

void* loadLibrary() {
    for (const char* name : libraryNames)
        if (void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return library;
    return nullptr;
}

template <class F>
F symbol(void* library, const char* name) {
    return reinterpret_cast<F>(::dlsym(library, name));
}

std::u16string userName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // The name lies in the local buffer, so it is converted before that goes away. A user without
    // an entry is shown by number, such as "1000".
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return toUtf16(found->pw_name);
    return toUtf16(std::to_string(uid));
}

}  // namespace

XrdpChannel::XrdpChannel(std::uint32_t display, std::string procNetUnix, std::string socketRoot)
    : display_(display), procNetUnix_(std::move(procNetUnix)), socketRoot_(std::move(socketRoot)) {}

std::string XrdpChannel::socketFolder() const { return xrdpSocketFolder(socketRoot_, ::getuid()); }

// Doubt counts as presence: true when the sockets cannot be listed, and, unless now is set, when
// the last look was under a second ago. Frequent empty reads thus cost one look a second, and a
// departure may be noticed that much later.
bool XrdpChannel::clientMayBeThere(bool now) {
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - lastAsked_ < std::chrono::seconds(1)) return true;
    lastAsked_ = time;
    const auto sockets = chansrvSockets(procNetUnix_, socketFolder(), display_);
    return !sockets || !sockets->clientInode.empty();
}

bool XrdpChannel::socketFilesAreOurs() {
    const auto ours = [this](const std::string& path, mode_t type, const char16_t* notOfType) {
        const SocketFile file = inspectSocketFile(path, type);
        // Only a wrong type or another owner refuses the path; any other outcome passes and is
        // left to the library's open.
        if (file.kind == SocketFile::WrongType)
            refuse(path, file.owner, notOfType);
        else if (file.kind == SocketFile::OtherOwner)
            refuse(path, file.owner, u"belongs to");
        else
            return true;
        return false;
    };
    const std::string folder = socketFolder();
    // The folder is checked only when it is not the socket root itself; the two sockets are
    // checked either way.
    if (folder != socketRoot_ && !ours(folder, S_IFDIR, u"is not a folder and belongs to")) return false;
    return ours(xrdpApiSocketPath(folder, display_), S_IFSOCK, u"is not a socket and belongs to") &&
           ours(chansrvSocketPath(folder, display_), S_IFSOCK, u"is not a socket and belongs to");
}

// The descriptor the library connected, and the credentials of the process
// at its other end. A channel whose descriptor cannot be had did not connect.
Expected<void, int> XrdpChannel::checkPeer() {
    const std::string path = xrdpApiSocketPath(socketFolder(), display_);
    void* buffer = nullptr;
    unsigned int bytes = 0;
    // Stays -1 unless the query delivers a descriptor, and so leads to ECONNREFUSED below. The
    // value is copied out because the library's buffer is freed before it is used.
    int fd = -1;
    if (api_->query != nullptr && api_->query(handle_, virtualFileHandle, &buffer, &bytes) != 0 && buffer != nullptr &&
        bytes >= sizeof fd)
        std::memcpy(&fd, buffer, sizeof fd);
    if (buffer != nullptr && api_->freeMemory != nullptr) api_->freeMemory(buffer);
    ucred peer{};
    socklen_t length = sizeof peer;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return Unexpected(ECONNREFUSED);
    if (peer.uid == ::getuid() || peer.uid == 0) return {};
    refuse(path, peer.uid, u"is served by a process of");
    return Unexpected(EACCES);
}

void XrdpChannel::refuse(const std::string& path, uid_t owner, const char16_t* why) {
    const std::u16string widePath = toUtf16(path);
    const std::u16string name = userName(owner);
    std::u16string refusal = widePath + u'\n' + why + u'\n' + name;
    // The agent may try again and again, so the same path, reason and owner are reported once in a
    // row. A successful open clears the memory, and a later refusal is then reported again.
    if (refusal == lastRefusal_) return;
    lastRefusal_ = std::move(refusal);
    traceAt(Error, u"The channel socket %s %s %s instead of this session's user: the channel is not opened", widePath,
            why, name);
    reportEvent(Error, events::channelSocketRefused, widePath, name);
}

void XrdpChannel::noteFailedOpen(std::string_view name, const std::string& client, int error) {
    // Stored even when the client is unknown, because open returns this value.
    lastOpenError_ = error;
    if (client.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    // The first failure of a client only starts its window. If it fails at 0, 4 and 10 seconds,
    // the third call gives it up and traces the warning once; from then on open returns the stored
    // error without asking the library.
    if (client != failingClient_) {
        failingClient_ = client;
        failingSince_ = now;
        clientGivenUp_ = false;
        return;
    }
    if (clientGivenUp_ || now - failingSince_ < clientOpenWindow) return;
    clientGivenUp_ = true;
    traceAt(Warning,
            u"The client attached to the session offers no channel %s (error %d): it has no drives until a client "
            u"with the channel attaches",
            toUtf16(name), error);
}

XrdpChannel::~XrdpChannel() {
    // The channel goes first, as closing it calls into the library that is unloaded next.
    close();
    if (library_ != nullptr) ::dlclose(library_);
}

// Only tries whether the library loads. The loader counts references, so letting go here does not
// unload it from a channel that holds it.
bool XrdpChannel::isAvailable() {
    void* library = loadLibrary();
    if (library == nullptr) return false;
    ::dlclose(library);
    return true;
}

Expected<void, int> XrdpChannel::open(std::string_view name) {
    close();
    // Loaded once and kept until destruction, since the pointers in api_ are valid only that long.
    // The check for missing entry points below runs on every open, because a library lacking them
    // stays loaded as well.
    if (library_ == nullptr) {
        library_ = loadLibrary();
        if (library_ == nullptr) return Unexpected(ENOENT);
        auto api = std::make_unique<Api>();
        api->openEx = symbol<Api::OpenEx>(library_, "WTSVirtualChannelOpenEx");
        api->open = symbol<Api::Open>(library_, "WTSVirtualChannelOpen");
        api->read = symbol<Api::Read>(library_, "WTSVirtualChannelRead");
        api->write = symbol<Api::Write>(library_, "WTSVirtualChannelWrite");
        api->close = symbol<Api::Close>(library_, "WTSVirtualChannelClose");
        api->query = symbol<Api::Query>(library_, "WTSVirtualChannelQuery");
        api->freeMemory = symbol<Api::FreeMemory>(library_, "WTSFreeMemory");
        api_ = std::move(api);
    }
    if ((api_->openEx == nullptr && api_->open == nullptr) || api_->read == nullptr || api_->write == nullptr ||
        api_->close == nullptr)
        return Unexpected(ENOSYS);
    // Before the library connects: a squatter's socket would get the channel.
    if (!socketFilesAreOurs()) return Unexpected(EACCES);
    // This look counts for clientMayBeThere too, so reads in the next second do not repeat it.
    lastAsked_ = std::chrono::steady_clock::now();
    const auto sockets = chansrvSockets(procNetUnix_, socketFolder(), display_);
    // A list that cannot be read does not stop the open; the client is then unknown and never
    // given up.
    if (sockets && sockets->clientInode.empty()) return Unexpected(ENOTCONN);
    const std::string client = sockets ? sockets->clientInode : std::string();
    // A client without the channel is not asked again: only a new one is.
    if (!client.empty() && client == failingClient_ && clientGivenUp_) return Unexpected(lastOpenError_);
    const std::string channel(name);
    // Cleared so that an old value is not taken for the library's; if it fails without setting
    // one, ENOENT is reported.
    errno = 0;
    handle_ = api_->openEx != nullptr ? api_->openEx(currentSession, channel.c_str(), 0)
                                      : api_->open(nullptr, currentSession, channel.c_str());
    if (handle_ == nullptr) {
        noteFailedOpen(name, client, errno != 0 ? errno : ENOENT);
        return Unexpected(lastOpenError_);
    }
    if (const auto peer = checkPeer(); !peer) {
        close();
        // A peer of the wrong user says nothing about the client and was already reported by
        // refuse, so it does not count towards giving the client up.
        if (peer.error() != EACCES) noteFailedOpen(name, client, peer.error());
        return Unexpected(peer.error());
    }
    // Success wipes the record: should this client fail later, it gets a full new window.
    failingClient_.clear();
    clientGivenUp_ = false;
    lastRefusal_.clear();
    return {};
}

void XrdpChannel::close() {
    // A handle exists only after api_ was filled, so no check of api_ is needed.
    if (handle_ != nullptr) api_->close(handle_);
    handle_ = nullptr;
}

Expected<std::uint32_t, int> XrdpChannel::read(std::span<std::uint8_t> into, int timeoutMs) {
    if (handle_ == nullptr) return Unexpected(EBADF);
    unsigned int got = 0;
    errno = 0;
    // A time-out of -1 becomes 0 and 90000 becomes 60000, so a long wait may return 0 bytes before
    // the caller's time is up.
    const auto timeout = static_cast<unsigned int>(std::clamp(timeoutMs, 0, longestWaitMs));
    if (api_->read(handle_, timeout, reinterpret_cast<char*>(into.data()), static_cast<unsigned int>(into.size()),
                   &got) == 0)
        return Unexpected(errno != 0 ? errno : EIO);
    // No bytes can mean a plain time-out or a client that left; only the second is an error.
    if (got == 0 && !clientMayBeThere(false)) return Unexpected(ENOTCONN);  // the client has left
    return got;
}

Expected<std::uint32_t, int> XrdpChannel::write(std::span<const std::uint8_t> from) {
    if (handle_ == nullptr) return Unexpected(EBADF);
    unsigned int written = 0;
    errno = 0;
    if (api_->write(handle_, reinterpret_cast<const char*>(from.data()), static_cast<unsigned int>(from.size()),
                    &written) == 0)
        return Unexpected(errno != 0 ? errno : EIO);
    if (written == 0 && !from.empty()) return Unexpected(EAGAIN);  // nothing moved: report it rather than retry forever
    // May be less than was given; the caller has to send the rest.
    return written;
}

}  // namespace qv::dm::platform::linux_
