/*
 * Fills a SystemInfo from sysconf, where a failed query returns -1 and leaves its field at the
 * default.
 */
#include "lbagent/platform/SystemInfo.h"

#include <unistd.h>

namespace qv::platform {

SystemInfo readSystemInfo() {
    SystemInfo info;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    if (pageSize > 0) info.pageSize = static_cast<std::uint32_t>(pageSize);
    if (processors > 0) info.processors = static_cast<int>(processors);
    // Multiplies by info.pageSize, so the page size must be stored first.
    if (pages > 0) info.physicalBytes = static_cast<std::uint64_t>(pages) * info.pageSize;
    return info;
}

}  // namespace qv::platform
