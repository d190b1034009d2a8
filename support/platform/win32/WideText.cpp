/*
 * Converts text between UTF-8, UTF-16 and the wchar_t strings Win32 takes, and fetches system
 * error texts. UTF-8 goes through char16_t in both directions.
 */
#include "support/platform/win32/WideText.h"

#include <windows.h>

#include "support/text/Utf.h"

namespace qv::platform::win32 {

// wchar_t is a UTF-16 code unit on Windows.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

std::wstring wide(std::string_view utf8Text) { return wide(toUtf16(utf8Text)); }

std::string utf8(std::wstring_view text) { return toUtf8(std::u16string(text.begin(), text.end())); }

std::wstring systemMessage(unsigned long error) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the call stores a pointer to its own buffer in text, hence the cast and
    // the LocalFree; IGNORE_INSERTS leaves %1 and the like alone, as no arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || !text) return {};
    std::wstring message(text, length);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) message.pop_back();
    return message;
}

}  // namespace qv::platform::win32
