/*
 * Reads page size, processor count and physical memory; a figure Windows does not supply keeps the
 * default of SystemInfo.
 */
#include "lbagent/platform/SystemInfo.h"

#include <windows.h>

namespace qv::platform {

SystemInfo readSystemInfo() {
    SystemInfo info;
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    if (system.dwPageSize > 0) info.pageSize = system.dwPageSize;
    if (system.dwNumberOfProcessors > 0) info.processors = static_cast<int>(system.dwNumberOfProcessors);
    MEMORYSTATUSEX memory{};
    // The call fails unless the structure's size is set beforehand.
    memory.dwLength = sizeof memory;
    if (GlobalMemoryStatusEx(&memory)) info.physicalBytes = memory.ullTotalPhys;
    return info;
}

}  // namespace qv::platform
