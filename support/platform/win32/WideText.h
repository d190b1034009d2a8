#pragma once
// Text for the wide Win32 entry points: UTF-16 in wchar_t, zero-terminated.

#include <string>
#include <string_view>

namespace qv::platform::win32 {

std::wstring wide(std::string_view utf8);
std::wstring wide(std::u16string_view text);
std::string utf8(std::wstring_view text);

// The system's message for a Win32 error number, without its line end; empty
// when the system has none.
std::wstring systemMessage(unsigned long error);

}  // namespace qv::platform::win32
