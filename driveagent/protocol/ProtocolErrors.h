#pragma once
// Keeps a client's protocol errors from flooding the logs and from holding
// the channel: the first few errors of each second are reported in full, the
// others of that second are counted and summarised once the second is over,
// and a run of errors without a good frame between them asks for a reset.

#include <cstdint>

#include "support/platform/Clock.h"

namespace qv::dm {

class ProtocolErrors {
public:
    // Errors in a row after which the channel is reset.
    static constexpr std::uint32_t resetAfter = 50;
    // Errors reported in full in one second.
    static constexpr std::uint32_t reportedPerSecond = 5;

    explicit ProtocolErrors(const qv::platform::Clock& clock) : clock_(clock) {}

    // Counts an error; true when it is to be reported in full.
    bool count();
    // A frame was handled: the run of errors ends.
    void succeeded() { inARow_ = 0; }
    // True once per run that has reached resetAfter errors; the run starts again.
    bool takeReset();
    // Traces how many errors went unreported once their second is over.
    void summarise();

private:
    const qv::platform::Clock& clock_;
    std::uint32_t secondStart_ = 0;
    bool inSecond_ = false;
    std::uint32_t reported_ = 0;
    std::uint32_t unreported_ = 0;
    std::uint32_t inARow_ = 0;
};

}  // namespace qv::dm
