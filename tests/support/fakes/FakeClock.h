#pragma once
// A clock that tests set by hand.

#include "support/platform/Clock.h"

namespace qv::test {

class FakeClock : public platform::Clock {
public:
    std::uint32_t tick = 0;
    platform::TimeOfDay time{};

    std::uint32_t tickCount() const override { return tick; }
    platform::TimeOfDay localTime() const override { return time; }
};

}  // namespace qv::test
