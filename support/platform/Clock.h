#pragma once
// The time sources the agents use: a 32-bit millisecond tick count that wraps,
// and the local time of day.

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
};

// The machine's own clock (monotonic ticks, local time of day).
Clock& systemClock();

}  // namespace qv::platform
