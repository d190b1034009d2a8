#pragma once
// One performance-counter query holding one counter, opened under the
// machine's local names, read as raw samples, values and rates.

#include <cstdint>
#include <optional>
#include <string>

#include "lbagent/counters/PerformanceLibrary.h"

namespace qv {

class PdhCounter {
public:
    // Opened later with open or openInstance.
    explicit PdhCounter(PerformanceLibrary& library);
    PdhCounter(PerformanceLibrary& library, const std::string& object, const std::string& counter, int index);
    PdhCounter(PerformanceLibrary& library, const std::string& object, const std::string& counter,
               const std::string& instance);
    ~PdhCounter();
    PdhCounter(const PdhCounter&) = delete;
    PdhCounter& operator=(const PdhCounter&) = delete;

    bool open(const std::string& object, const std::string& counter, int index);
    bool openInstance(const std::string& object, const std::string& counter, const std::string& instance);
    bool isValid() const { return query_ != 0 && counter_ != 0; }

    // A new raw sample, nothing when it cannot be taken or holds no data.
    std::optional<platform::RawCounter> collect();
    // The counter's value now; nothing when it cannot be read.
    std::optional<std::int32_t> value();
    std::optional<std::int64_t> value64();
    // The rate between a fresh sample and the previous one.
    std::optional<std::int32_t> rate(const platform::RawCounter& fresh, const platform::RawCounter& previous);

private:
    bool openPath(const std::string& objectElement, const std::string& counterElement, int index);
    std::string localName(const std::string& englishName);
    std::optional<platform::CounterValue> calculate(platform::CounterFormat format, const platform::RawCounter& fresh,
                                                    const platform::RawCounter* previous);

    PerformanceLibrary& library_;
    platform::QueryHandle query_ = 0;
    platform::CounterHandle counter_ = 0;
};

// The counter path of an object, an optional instance index and a counter,
// as PDH makes it: "\Object\Counter" or "\Object#2\Counter".
std::string makeCounterPath(const std::string& object, int index, const std::string& counter);

}  // namespace qv
