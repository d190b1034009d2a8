#pragma once
// The application's timers on the Win32 message loop: SetTimer without a
// window, so each callback is dispatched by the loop of the agent's one thread
// and never runs inside another operation. Every timer stops with its owner.

#include <map>

#include "driveagent/platform/Timers.h"

namespace qv::dm::platform::win32 {

class WinTimers : public Timers {
public:
    WinTimers() = default;
    ~WinTimers() override;
    WinTimers(const WinTimers&) = delete;
    WinTimers& operator=(const WinTimers&) = delete;

    std::uint32_t start(std::uint32_t intervalMs, Callback callback) override;
    void stop(std::uint32_t timerId) override;

private:
    std::map<std::uint32_t, Callback> running_;
};

}  // namespace qv::dm::platform::win32
