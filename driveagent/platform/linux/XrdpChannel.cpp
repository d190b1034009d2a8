#include "driveagent/platform/linux/XrdpChannel.h"

#include <dlfcn.h>

#include <cerrno>
#include <string>

#include "driveagent/platform/linux/ChansrvPresence.h"

namespace qv::dm::platform::linux_ {

// The few entry points of the library, declared after the Terminal Services
// API they mirror (BOOL results, DWORD arguments, channel handles as pointers).
struct XrdpChannel::Api {
    using OpenEx = void* (*)(unsigned int sessionId, const char* name, unsigned int flags);
    using Open = void* (*)(void* server, unsigned int sessionId, const char* name);
    using Read = int (*)(void* channel, unsigned int timeoutMs, char* buffer, unsigned int size, unsigned int* read);
    using Write = int (*)(void* channel, const char* buffer, unsigned int length, unsigned int* written);
    using Close = int (*)(void* channel);

    OpenEx openEx = nullptr;
    Open open = nullptr;
    Read read = nullptr;
    Write write = nullptr;
    Close close = nullptr;
};

namespace {

constexpr unsigned int currentSession = 0xFFFFFFFFu;
constexpr unsigned int infinite = 0xFFFFFFFFu;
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

}  // namespace

XrdpChannel::XrdpChannel(std::uint32_t display, std::string procNetUnix)
    : display_(display), procNetUnix_(std::move(procNetUnix)) {}

bool XrdpChannel::clientMayBeThere(bool now) {
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - lastAsked_ < std::chrono::seconds(1)) return true;
    lastAsked_ = time;
    return chansrvHasClient(procNetUnix_, display_) != false;
}

XrdpChannel::~XrdpChannel() {
    close();
    if (library_ != nullptr) ::dlclose(library_);
}

bool XrdpChannel::isAvailable() {
    void* library = loadLibrary();
    if (library == nullptr) return false;
    ::dlclose(library);
    return true;
}

Expected<void, int> XrdpChannel::open(std::string_view name) {
    close();
    if (library_ == nullptr) {
        library_ = loadLibrary();
        if (library_ == nullptr) return Unexpected(ENOENT);
        auto api = std::make_unique<Api>();
        api->openEx = symbol<Api::OpenEx>(library_, "WTSVirtualChannelOpenEx");
        api->open = symbol<Api::Open>(library_, "WTSVirtualChannelOpen");
        api->read = symbol<Api::Read>(library_, "WTSVirtualChannelRead");
        api->write = symbol<Api::Write>(library_, "WTSVirtualChannelWrite");
        api->close = symbol<Api::Close>(library_, "WTSVirtualChannelClose");
        api_ = std::move(api);
    }
    if ((api_->openEx == nullptr && api_->open == nullptr) || api_->read == nullptr || api_->write == nullptr ||
        api_->close == nullptr)
        return Unexpected(ENOSYS);
    if (!clientMayBeThere(true)) return Unexpected(ENOTCONN);
    const std::string channel(name);
    errno = 0;
    handle_ = api_->openEx != nullptr ? api_->openEx(currentSession, channel.c_str(), 0)
                                      : api_->open(nullptr, currentSession, channel.c_str());
    if (handle_ == nullptr) return Unexpected(errno != 0 ? errno : ENOENT);
    return {};
}

void XrdpChannel::close() {
    if (handle_ != nullptr) api_->close(handle_);
    handle_ = nullptr;
}

Expected<std::uint32_t, int> XrdpChannel::read(std::span<std::uint8_t> into, int timeoutMs) {
    if (handle_ == nullptr) return Unexpected(EBADF);
    unsigned int got = 0;
    errno = 0;
    const unsigned int timeout = timeoutMs < 0 ? infinite : static_cast<unsigned int>(timeoutMs);
    if (api_->read(handle_, timeout, reinterpret_cast<char*>(into.data()), static_cast<unsigned int>(into.size()),
                   &got) == 0)
        return Unexpected(errno != 0 ? errno : EIO);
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
    return written;
}

}  // namespace qv::dm::platform::linux_
