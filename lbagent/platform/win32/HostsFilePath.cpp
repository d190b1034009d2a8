#include "lbagent/platform/HostsFilePath.h"

#include <windows.h>

namespace qv::platform {

// The DNS client reads System32\drivers\etc\hosts. Without the system
// directory there is none: every name is looked up the system's way.
std::filesystem::path hostsFilePath() {
    wchar_t directory[MAX_PATH];
    const UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::filesystem::path(directory) / L"drivers" / L"etc" / L"hosts";
}

}  // namespace qv::platform
