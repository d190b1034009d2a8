#include <windows.h>

#include <algorithm>

#include "support/platform/FileAppend.h"
#include "support/platform/win32/WideText.h"

namespace qv::platform {

// As a file opened for appending in text mode: each line end is written as CR LF.
bool appendToFile(const std::string& path, std::string_view bytes) {
    const HANDLE file =
        CreateFileW(win32::wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // A link at the path was opened as itself, not followed: it is refused.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(file);
        return false;
    }
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 16);
    for (const char c : bytes) {
        if (c == '\n') text += '\r';
        text += c;
    }
    bool written = true;
    for (std::size_t done = 0; done < text.size() && written;) {
        DWORD count = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
        written = WriteFile(file, text.data() + done, chunk, &count, nullptr) && count > 0;
        done += count;
    }
    CloseHandle(file);
    return written;
}

}  // namespace qv::platform
