#pragma once
// The processor speed figure ("bogo"): how many steps of a calibration loop
// the machine runs per millisecond, scaled and multiplied by the processors.
// Measured at construction and again whenever the processor is less busy than
// at every earlier measurement; the reported figure is the highest so far.

#include <cstdint>

#include "support/platform/Clock.h"

namespace qv {

class BogoMeter {
public:
    BogoMeter(const platform::Clock& clock, int processors);

    // Busy-waits until the calibration loop takes at least a second. False
    // when the loop count overflows first; the figures then stay.
    bool measure();
    void recheck(unsigned cpuBusy);
    int getMax() const { return max_; }
    int current() const { return current_; }

private:
    int current_ = 0;
    int max_ = 0;
    unsigned threshold_ = 100;
    int processors_;
    const platform::Clock& clock_;
};

}  // namespace qv
