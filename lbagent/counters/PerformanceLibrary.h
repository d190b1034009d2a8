#pragma once
// The agent's access to the performance counters: the system's counter seam
// and `counterIndexTable`, the English counter names with their indices, which
// the first counter constructed loads (a failed load is not retried).

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "lbagent/platform/PerformanceCounters.h"

namespace qv {

class PerformanceLibrary {
public:
    explicit PerformanceLibrary(platform::PerformanceCounters& system) : system_(system) {}

    platform::PerformanceCounters& system() { return system_; }

    // Counts a counter's construction; the first one loads the name table.
    void counterConstructed();

    // The local name of an English object or counter name. On failure warns
    // (trace and event 0x6D) and gives nothing; the caller keeps the English name.
    std::optional<std::string> translateName(const std::string& name);

    std::map<std::string, std::uint32_t> counterIndexTable;

private:
    void loadCounterIndex();

    platform::PerformanceCounters& system_;
    std::uint64_t constructed_ = 0;
};

}  // namespace qv
