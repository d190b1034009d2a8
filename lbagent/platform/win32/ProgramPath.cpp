/*
 * Finds the full path of the running executable and returns it as UTF-8, or the Win32 error number
 * on failure.
 */
#include "lbagent/platform/ProgramPath.h"

#include <windows.h>

#include <vector>

#include "support/platform/win32/WideText.h"

namespace qv::platform {

Expected<std::string, int> programPath() {
    // Long paths may exceed MAX_PATH; the buffer grows until the path fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return Unexpected(static_cast<int>(GetLastError()));
        // A cut-off path reports the full buffer size, so only a smaller length proves a fit.
        if (length < buffer.size()) return win32::utf8(std::wstring_view(buffer.data(), length));
        if (buffer.size() >= 32768) return Unexpected(static_cast<int>(ERROR_INSUFFICIENT_BUFFER));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace qv::platform
