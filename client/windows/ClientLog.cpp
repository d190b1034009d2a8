#include "client/windows/ClientLog.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shlobj.h>

#include "support/format/Format.h"
#include "support/platform/win32/WideText.h"

namespace qv::dm::client::win32 {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Drops the UTF-8 character at the end of text when the cut left it short.
void dropCutCharacter(std::string& text) {
    std::size_t lead = text.size();
    while (lead > 0 && continuationByte(text[lead - 1])) --lead;
    if (lead == 0) return;
    --lead;
    const auto first = static_cast<unsigned char>(text[lead]);
    const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    if (text.size() - lead < length) text.resize(lead);
}

}  // namespace

std::string printableLine(std::string_view line, std::size_t maxBytes) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const std::size_t width = c < 0x20 || c == 0x7F ? 4 : 1;
        if (out.size() + width > maxBytes) {
            dropCutCharacter(out);
            return out + "...";
        }
        if (width == 1) {
            out += line[i];
        } else {
            out += "\\x";
            out += hexDigits[c >> 4];
            out += hexDigits[c & 0xF];
        }
    }
    return out;
}

std::wstring ClientLog::userLogPath() {
    wchar_t* base = nullptr;
    if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base) != S_OK) {
        ::CoTaskMemFree(base);
        return {};
    }
    const std::wstring company = std::wstring(base) + L"\\Quorvane";
    ::CoTaskMemFree(base);
    // Made inside the user's own folder, they take its access: the user's and the system's only.
    ::CreateDirectoryW(company.c_str(), nullptr);
    const std::wstring folder = company + L"\\Velgrade Client";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return folder + L"\\qvdmp-client.log";
}

void ClientLog::write(std::string_view line) {
    const std::string text = printableLine(line);
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    const std::string stamped =
        format("%04u-%02u-%02u %02u:%02u:%02u ", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond) +
        text + "\r\n";
    const std::lock_guard lock(mutex_);
    ::OutputDebugStringW(qv::platform::win32::wide("qvdmp-client: " + text + "\n").c_str());
    if (path_.empty()) return;
    const HANDLE file = ::CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(file, stamped.data(), static_cast<DWORD>(stamped.size()), &written, nullptr);
    ::CloseHandle(file);
}

}  // namespace qv::dm::client::win32
