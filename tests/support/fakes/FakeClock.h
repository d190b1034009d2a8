#pragma once
// A clock that tests set by hand.

#include "support/platform/Clock.h"

namespace qv::test {

class FakeClock : public platform::Clock {
public:
    // Each reading of the tick count moves it on by step.
    mutable std::uint32_t tick = 0;
    std::uint32_t step = 0;
    platform::TimeOfDay time{};
    std::int64_t seconds = 0;

    std::uint32_t tickCount() const override {
        const std::uint32_t now = tick;
        tick += step;
        return now;
    }
    platform::TimeOfDay localTime() const override { return time; }
    std::int64_t epochSeconds() const override { return seconds; }
};

}  // namespace qv::test
