#pragma once
// A performance counter read as a rate between two raw samples: each
// successful read gives the rate since the previous successful read.

#include <cstdint>
#include <optional>
#include <string>

#include "lbagent/counters/PerfCounter.h"

namespace qv {

class MultiSample : public PerfCounter {
public:
    MultiSample(PerformanceLibrary& library, const std::string& object, const std::string& counter, int index);
    MultiSample(PerformanceLibrary& library, const std::string& object, const std::string& counter,
                const std::string& instance);

    // The rate since the previous successful read; nothing when it cannot be had.
    std::optional<std::int32_t> value() override;

private:
    platform::RawCounter previous_;
};

}  // namespace qv
