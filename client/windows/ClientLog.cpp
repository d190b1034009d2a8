/*
 * Builds the path of the user's log file and appends stamped lines to it. write opens and closes
 * the file for each line under mutex_, and a file that cannot be opened costs only the file's
 * copy, as the debugger has the line by then.
 */
#include "client/windows/ClientLog.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shlobj.h>

#include "support/format/Format.h"
#include "support/platform/win32/WideText.h"
#include "support/text/LogText.h"

namespace qv::dm::client::win32 {

std::wstring ClientLog::userLogPath() {
    wchar_t* base = nullptr;
    // The string is the caller's to free even when the call fails; a null one does no harm.
    if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base) != S_OK) {
        ::CoTaskMemFree(base);
        return {};
    }
    const std::wstring company = std::wstring(base) + L"\\Quorvane";
    ::CoTaskMemFree(base);
    // Made inside the user's own folder, they take its access: the user's and the system's only.
    ::CreateDirectoryW(company.c_str(), nullptr);
    // CreateDirectoryW makes one level at a time, so the outer folder comes first. A folder that
    // exists already fails harmlessly.
    const std::wstring folder = company + L"\\Velgrade Client";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return folder + L"\\qvdmp-client.log";
}

void ClientLog::write(std::string_view line) {
    const std::string text = logSafe(line);
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    const std::string stamped =
        format("%04u-%02u-%02u %02u:%02u:%02u ", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond) +
        text + "\r\n";
    const std::lock_guard lock(mutex_);
    ::OutputDebugStringW(qv::platform::win32::wide("qvdmp-client: " + text + "\n").c_str());
    if (path_.empty()) return;
    // With append access alone, writes go to the end of the file, also when another process has it
    // open.
    const HANDLE file = ::CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(file, stamped.data(), static_cast<DWORD>(stamped.size()), &written, nullptr);
    ::CloseHandle(file);
}

}  // namespace qv::dm::client::win32
