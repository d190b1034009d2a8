#include "lbagent/counters/MultiSample.h"

#include "support/trace/TraceLog.h"

namespace qv {

namespace {

bool holdsData(const platform::RawCounter& raw) {
    return raw.status == platform::pdh::CstatusValidData || raw.status == platform::pdh::CstatusNewData;
}

}  // namespace

// A failed first collection leaves a zeroed record: the first read then compares against it.
MultiSample::MultiSample(PerformanceLibrary& library, const std::string& object, const std::string& counter, int index)
    : PerfCounter(library, object, counter, index) {
    counter_.collect(previous_);
}

MultiSample::MultiSample(PerformanceLibrary& library, const std::string& object, const std::string& counter,
                         const std::string& instance)
    : PerfCounter(library, object, counter, instance) {
    counter_.collect(previous_);
}

bool MultiSample::value(std::int32_t& out) {
    platform::RawCounter fresh;
    if (!counter_.rate(out, fresh, previous_)) {
        trace("MultiSample.value failed");
        // Without an earlier sample no rate can be had; the first good one starts it.
        if (!holdsData(previous_) && holdsData(fresh)) previous_ = fresh;
        return false;
    }
    previous_ = fresh;
    return true;
}

}  // namespace qv
