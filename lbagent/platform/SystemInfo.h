#pragma once
// Facts of the machine the collector reads once: the memory page size, the
// number of processors and the installed physical memory.

#include <cstdint>

namespace qv::platform {

struct SystemInfo {
    std::uint32_t pageSize = 4096;
    int processors = 1;
    std::uint64_t physicalBytes = 0;
};

SystemInfo readSystemInfo();

}  // namespace qv::platform
