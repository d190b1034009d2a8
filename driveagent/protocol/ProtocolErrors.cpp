/*
 * Rations reports with two budgets on one clock and keeps a run counter beside them. An event that
 * finds no second running starts one.
 */
#include "driveagent/protocol/ProtocolErrors.h"

#include "support/trace/TraceLog.h"

namespace qv::dm {

namespace {

constexpr std::uint32_t secondMs = 1000;

}  // namespace

bool ProtocolErrors::count() {
    ++inARow_;
    return errors_.take();
}

// Tests the run that count has lengthened, so count comes first.
ProtocolErrors::Reset ProtocolErrors::takeReset() {
    if (inARow_ < resetAfter) return Reset::None;
    inARow_ = 0;
    return resets_.take() ? Reset::Reported : Reset::Quiet;
}

void ProtocolErrors::summarise() {
    errors_.summarise();
    resets_.summarise();
}

// With a limit of 5, eight calls within a second return five trues, and the summary later reports
// 3.
bool ProtocolErrors::SecondBudget::take() {
    summarise();
    if (!inSecond_) {
        inSecond_ = true;
        secondStart_ = clock_.tickCount();
        reported_ = 0;
    }
    if (reported_ < perSecond_) {
        ++reported_;
        return true;
    }
    ++unreported_;
    return false;
}

void ProtocolErrors::SecondBudget::summarise() {
    if (!inSecond_ || clock_.tickCount() - secondStart_ < secondMs) return;
    inSecond_ = false;
    if (unreported_ == 0) return;
    traceAt(Error, summary_, unreported_);
    unreported_ = 0;
}

}  // namespace qv::dm
