#pragma once
// A performance counter read as an instantaneous value.

#include <cstdint>
#include <optional>
#include <string>

#include "lbagent/counters/PdhCounter.h"

namespace qv {

class PerfCounter {
public:
    explicit PerfCounter(PerformanceLibrary& library) : counter_(library) {}
    PerfCounter(PerformanceLibrary& library, const std::string& object, const std::string& counter, int index)
        : counter_(library, object, counter, index) {}
    PerfCounter(PerformanceLibrary& library, const std::string& object, const std::string& counter,
                const std::string& instance)
        : counter_(library, object, counter, instance) {}
    virtual ~PerfCounter() = default;

    // Opens a counter that was constructed unopened (instance index -1).
    bool open(const std::string& object, const std::string& counter) { return counter_.open(object, counter, -1); }
    bool isValid() const { return counter_.isValid(); }
    // The reading now; a MultiSample reads its rate instead.
    virtual std::optional<std::int32_t> value() { return counter_.value(); }
    std::optional<std::int64_t> value64() { return counter_.value64(); }

protected:
    PdhCounter counter_;
};

}  // namespace qv
