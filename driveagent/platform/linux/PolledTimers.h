#pragma once
// The application's timers on Linux: periodic callbacks that the event loop
// runs by calling dispatchDue() on the agent's thread (the idle handler calls
// it between polling steps, so a callback never runs inside another operation).

#include <cstdint>
#include <map>
#include <optional>

#include "driveagent/platform/Timers.h"
#include "support/platform/Clock.h"

namespace qv::dm::platform::linux_ {

class PolledTimers : public Timers {
public:
    explicit PolledTimers(const qv::platform::Clock& clock);

    std::uint32_t start(std::uint32_t intervalMs, Callback callback) override;
    void stop(std::uint32_t timerId) override;

    // Runs the callback of every timer whose time has come (at most once each per call).
    void dispatchDue();
    // Milliseconds until the next timer is due; nullopt when none runs.
    std::optional<std::uint32_t> nextDueMs() const;

private:
    struct Timer {
        std::uint32_t intervalMs;
        std::uint32_t startedAt;  // tick of the last expiry or the start
        Callback callback;
    };

    const qv::platform::Clock& clock_;
    std::map<std::uint32_t, Timer> timers_;
    std::uint32_t lastId_ = 0;
};

}  // namespace qv::dm::platform::linux_
