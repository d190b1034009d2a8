#include "lbagent/counters/MultiSample.h"

#include "support/trace/TraceLog.h"

namespace qv {

namespace {

bool holdsData(const platform::RawCounter& raw) {
    return raw.status == platform::pdh::CstatusValidData || raw.status == platform::pdh::CstatusNewData;
}

platform::RawCounter firstSample(PdhCounter& counter) { return counter.collect().value_or(platform::RawCounter{}); }

}  // namespace

// A failed first collection leaves a zeroed record: the first read then compares against it.
MultiSample::MultiSample(PerformanceLibrary& library, const std::string& object, const std::string& counter, int index)
    : PerfCounter(library, object, counter, index), previous_(firstSample(counter_)) {}

MultiSample::MultiSample(PerformanceLibrary& library, const std::string& object, const std::string& counter,
                         const std::string& instance)
    : PerfCounter(library, object, counter, instance), previous_(firstSample(counter_)) {}

std::optional<std::int32_t> MultiSample::value() {
    const auto fresh = counter_.collect();
    const auto rate = fresh ? counter_.rate(*fresh, previous_) : std::nullopt;
    if (!rate) {
        trace("MultiSample.value failed");
        // Without an earlier sample no rate can be had; the first good one starts it.
        if (fresh && !holdsData(previous_)) previous_ = *fresh;
        return std::nullopt;
    }
    previous_ = *fresh;
    return rate;
}

}  // namespace qv
