/*
 * Supplies the process-wide clock from the Win32 tick count and local time, and from the C library
 * for epoch seconds.
 */
#include <windows.h>

#include <ctime>

#include "support/platform/Clock.h"

namespace qv::platform {

namespace {

class SystemClock final : public Clock {
public:
    // Milliseconds since system start, back to 0 after about 49.7 days.
    std::uint32_t tickCount() const override { return GetTickCount(); }

    TimeOfDay localTime() const override {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        return {now.wHour, now.wMinute, now.wSecond};
    }

    std::int64_t epochSeconds() const override { return static_cast<std::int64_t>(std::time(nullptr)); }
};

}  // namespace

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace qv::platform
