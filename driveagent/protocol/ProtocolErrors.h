#pragma once
// Keeps a client's protocol errors from flooding the logs and from holding
// the channel: the first few errors of each second are reported in full, the
// others of that second are counted and summarised once the second is over,
// and a run of errors without a good frame between them asks for a reset.
// The resets are reported the same way, since a client that reconnects at
// once can make them as fast as it sends bad frames.

#include <cstdint>

#include "support/platform/Clock.h"

namespace qv::dm {

class ProtocolErrors {
public:
    // Errors in a row after which the channel is reset.
    static constexpr std::uint32_t resetAfter = 50;
    // Errors reported in full in one second.
    static constexpr std::uint32_t reportedPerSecond = 5;
    // Resets reported in full in one second.
    static constexpr std::uint32_t resetsReportedPerSecond = 1;

    explicit ProtocolErrors(const qv::platform::Clock& clock)
        : errors_(clock, reportedPerSecond, u"%u more protocol errors in the last second were not reported one by one"),
          resets_(clock, resetsReportedPerSecond,
                  u"%u more channel resets in the last second were not reported one by one") {}

    // Counts an error; true when it is to be reported in full.
    bool count();
    // A frame was handled: the run of errors ends.
    void succeeded() { inARow_ = 0; }
    // Once per run that has reached resetAfter errors (the run starts again):
    // a reset, with whether it is to be reported in full.
    enum class Reset { None, Reported, Quiet };
    Reset takeReset();
    // Traces how many errors and resets went unreported once their second is over.
    void summarise();

private:
    // One kind of report: so many in full each second, the rest counted.
    class SecondBudget {
    public:
        SecondBudget(const qv::platform::Clock& clock, std::uint32_t perSecond, const char16_t* summary)
            : clock_(clock), perSecond_(perSecond), summary_(summary) {}
        bool take();
        void summarise();

    private:
        const qv::platform::Clock& clock_;
        std::uint32_t perSecond_;
        const char16_t* summary_;
        std::uint32_t secondStart_ = 0;
        bool inSecond_ = false;
        std::uint32_t reported_ = 0;
        std::uint32_t unreported_ = 0;
    };

    SecondBudget errors_;
    SecondBudget resets_;
    std::uint32_t inARow_ = 0;
};

}  // namespace qv::dm
