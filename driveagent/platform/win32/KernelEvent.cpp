/*
 * Wraps one named kernel event behind a handle that open, take and close share, while signalEvent
 * reaches the same event by name through a short-lived handle of its own.
 */
#include "driveagent/platform/win32/KernelEvent.h"

#include "support/platform/win32/WideText.h"

namespace qv::dm::platform::win32 {

using qv::platform::win32::wide;

Expected<void, int> KernelEvent::open(std::u16string_view name) {
    close();
    // The first FALSE makes the event auto-reset, the second leaves it unsignalled; both are
    // ignored when the name already exists.
    handle_ = ::CreateEventW(nullptr, FALSE, FALSE, wide(name).c_str());
    if (handle_ == nullptr) return Unexpected(static_cast<int>(::GetLastError()));
    return {};
}

void KernelEvent::close() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = nullptr;
}

// Signals set before a take merge into one: two signals give true, then false.
Expected<bool, int> KernelEvent::take() {
    if (handle_ == nullptr) return Unexpected(static_cast<int>(ERROR_INVALID_HANDLE));
    switch (::WaitForSingleObject(handle_, 0)) {
        case WAIT_OBJECT_0: return true;
        case WAIT_TIMEOUT: return false;
        default: return Unexpected(static_cast<int>(::GetLastError()));
    }
}

unsigned long signalEvent(std::u16string_view name) {
    HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, wide(name).c_str());
    if (event == nullptr) return ::GetLastError();
    // The error is read before CloseHandle, which could replace it.
    const unsigned long result = ::SetEvent(event) ? 0 : ::GetLastError();
    ::CloseHandle(event);
    return result;
}

}  // namespace qv::dm::platform::win32
