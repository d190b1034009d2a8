#include "driveagent/protocol/ProtocolErrors.h"

#include "support/trace/TraceLog.h"

namespace qv::dm {

namespace {

constexpr std::uint32_t secondMs = 1000;

}  // namespace

bool ProtocolErrors::count() {
    ++inARow_;
    summarise();
    if (!inSecond_) {
        inSecond_ = true;
        secondStart_ = clock_.tickCount();
        reported_ = 0;
    }
    if (reported_ < reportedPerSecond) {
        ++reported_;
        return true;
    }
    ++unreported_;
    return false;
}

bool ProtocolErrors::takeReset() {
    if (inARow_ < resetAfter) return false;
    inARow_ = 0;
    return true;
}

void ProtocolErrors::summarise() {
    if (!inSecond_ || clock_.tickCount() - secondStart_ < secondMs) return;
    inSecond_ = false;
    if (unreported_ == 0) return;
    traceAt(Error, u"%u more protocol errors in the last second were not reported one by one", unreported_);
    unreported_ = 0;
}

}  // namespace qv::dm
