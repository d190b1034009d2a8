#include "driveagent/platform/win32/HandleWaiter.h"

#include <vector>

namespace qv::dm::platform::win32 {

Expected<std::uint32_t, int> HandleWaiter::waitForAny(std::span<const WaitHandle> handles, int timeoutMs) const {
    std::vector<HANDLE> watched;
    std::vector<std::size_t> positions;  // where each watched handle stands in handles
    for (std::size_t i = 0; i < handles.size() && i < 32; ++i) {
        if (handles[i] == noWaitHandle) continue;
        watched.push_back(handles[i]);
        positions.push_back(i);
    }
    const DWORD timeout = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    if (watched.empty()) {
        ::Sleep(timeout);  // nothing to watch: a pause
        return 0u;
    }
    const DWORD result = ::WaitForMultipleObjects(static_cast<DWORD>(watched.size()), watched.data(), FALSE, timeout);
    if (result == WAIT_TIMEOUT) return 0u;
    if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + watched.size()) {
        const std::size_t index = result - WAIT_OBJECT_0;
        ::SetEvent(watched[index]);  // the signal the wait took; a manual-reset event stays as it was
        return 1u << positions[index];
    }
    if (result == WAIT_FAILED) return Unexpected(static_cast<int>(::GetLastError()));
    return Unexpected(static_cast<int>(ERROR_INVALID_HANDLE));  // an abandoned wait: no mutexes are watched
}

}  // namespace qv::dm::platform::win32
