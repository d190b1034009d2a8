#pragma once
// The time sources the agents use: a 32-bit millisecond tick count that wraps,
// the local time of day and the calendar time in whole seconds.

#include <cstdint>

namespace qv::platform {

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint32_t tickCount() const = 0;
    virtual TimeOfDay localTime() const = 0;
    // Seconds since 1970, as time() gives them.
    virtual std::int64_t epochSeconds() const = 0;
};

// The machine's own clock (monotonic ticks, local time of day).
Clock& systemClock();

}  // namespace qv::platform
