/*
 * Passes the agent's channel calls to the terminal server's virtual channel of the current
 * session. Open obtains the handle that read and write need, and close gives it up; without it
 * both fail with ERROR_INVALID_HANDLE.
 */
#include "driveagent/platform/win32/WtsChannel.h"

#include <wtsapi32.h>

#include <algorithm>
#include <string>

namespace qv::dm::platform::win32 {

Expected<void, int> WtsChannel::open(std::string_view name) {
    close();
    // A copy, because the call wants a writable, null-terminated name and a string_view promises
    // neither.
    std::string channel(name);
    handle_ = ::WTSVirtualChannelOpen(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, channel.data());
    if (handle_ == nullptr) {
        const DWORD error = ::GetLastError();
        // A failed open must not carry error 0, which would read as success, so
        // ERROR_NOT_SUPPORTED stands in for it.
        return Unexpected(static_cast<int>(error != 0 ? error : ERROR_NOT_SUPPORTED));
    }
    return {};
}

void WtsChannel::close() {
    if (handle_ != nullptr) ::WTSVirtualChannelClose(handle_);
    handle_ = nullptr;
}

Expected<std::uint32_t, int> WtsChannel::read(std::span<std::uint8_t> into, int timeoutMs) {
    if (handle_ == nullptr) return Unexpected(static_cast<int>(ERROR_INVALID_HANDLE));
    ULONG got = 0;
    // Negative values become 0, a mere poll. Cast directly, -1 would turn into the largest ULONG,
    // an endless wait.
    const ULONG timeout = static_cast<ULONG>(std::max(timeoutMs, 0));
    if (::WTSVirtualChannelRead(handle_, timeout, reinterpret_cast<PCHAR>(into.data()), static_cast<ULONG>(into.size()),
                                &got))
        return static_cast<std::uint32_t>(got);
    const DWORD error = ::GetLastError();
    // The time-out passed with nothing to read.
    if (error == ERROR_IO_INCOMPLETE || error == WAIT_TIMEOUT || error == ERROR_SEM_TIMEOUT) return 0u;
    return Unexpected(static_cast<int>(error));
}

// Returns the count the system reports as written, without a loop for a remainder. The const_cast
// only satisfies the signature, which takes a non-const buffer.
Expected<std::uint32_t, int> WtsChannel::write(std::span<const std::uint8_t> from) {
    if (handle_ == nullptr) return Unexpected(static_cast<int>(ERROR_INVALID_HANDLE));
    ULONG written = 0;
    if (!::WTSVirtualChannelWrite(handle_, reinterpret_cast<PCHAR>(const_cast<std::uint8_t*>(from.data())),
                                  static_cast<ULONG>(from.size()), &written))
        return Unexpected(static_cast<int>(::GetLastError()));
    return static_cast<std::uint32_t>(written);
}

}  // namespace qv::dm::platform::win32
