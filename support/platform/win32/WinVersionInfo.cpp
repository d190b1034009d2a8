#include "support/platform/win32/WinVersionInfo.h"

#include <windows.h>

namespace qv::platform::win32 {

namespace {

using VerSetConditionMaskFunction = ULONGLONG(WINAPI*)(ULONGLONG, DWORD, BYTE);
using VerifyVersionInfoFunction = BOOL(WINAPI*)(OSVERSIONINFOEXA*, DWORD, DWORDLONG);

// A function of a loaded system module, by name; null when either is missing.
template <class Function>
Function systemFunction(const wchar_t* module, const char* name) {
    const HMODULE handle = GetModuleHandleW(module);
    if (!handle) return nullptr;
    // FARPROC stands for any function; the one asked for has this type.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
}

}  // namespace

std::uint32_t WinVersionInfo::version() const {
    // GetVersion is what the check is written against; newer systems answer it for compatibility.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return static_cast<std::uint32_t>(GetVersion());
#pragma GCC diagnostic pop
}

std::optional<bool> WinVersionInfo::hasSuite(std::uint16_t suiteMask) const {
    const auto setConditionMask = systemFunction<VerSetConditionMaskFunction>(L"ntdll.dll", "VerSetConditionMask");
    const auto verifyVersionInfo = systemFunction<VerifyVersionInfoFunction>(L"KERNEL32.DLL", "VerifyVersionInfoA");
    if (!setConditionMask || !verifyVersionInfo) return std::nullopt;
    const ULONGLONG mask = setConditionMask(0, VER_SUITENAME, VER_AND);
    OSVERSIONINFOEXA info{};
    info.dwOSVersionInfoSize = sizeof info;  // 156 bytes
    info.wSuiteMask = suiteMask;
    return verifyVersionInfo(&info, VER_SUITENAME, mask) != 0;
}

}  // namespace qv::platform::win32
