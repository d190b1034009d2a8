#pragma once
// A performance counter read as a rate between two raw samples: each
// successful read gives the rate since the previous successful read.

#include <cstdint>
#include <string>

#include "lbagent/counters/PerfCounter.h"

namespace qv {

class MultiSample : public PerfCounter {
public:
    MultiSample(PerformanceLibrary& library, const std::string& object, const std::string& counter, int index);
    MultiSample(PerformanceLibrary& library, const std::string& object, const std::string& counter,
                const std::string& instance);

    bool value(std::int32_t& out);

private:
    platform::RawCounter previous_;
};

}  // namespace qv
