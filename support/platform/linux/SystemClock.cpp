/*
 * Supplies the process-wide clock from POSIX time calls: ticks from the monotonic clock, which
 * setting the system time does not move, and the time of day and epoch seconds from the wall
 * clock.
 */
#include "support/platform/Clock.h"

#include <ctime>

namespace qv::platform {

namespace {

class SystemClock final : public Clock {
public:
    std::uint32_t tickCount() const override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Worked out in 64 bits before narrowing: 5 s and 250000000 ns give 5250.
        const auto ms =
            static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
        return static_cast<std::uint32_t>(ms);  // wraps like the Windows tick count
    }

    TimeOfDay localTime() const override {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return {local.tm_hour, local.tm_min, local.tm_sec};
    }

    std::int64_t epochSeconds() const override { return static_cast<std::int64_t>(std::time(nullptr)); }
};

}  // namespace

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace qv::platform
