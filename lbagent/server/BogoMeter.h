#pragma once
// The processor speed figure ("bogo"): how many steps of a calibration loop
// the machine runs per millisecond, scaled and multiplied by the processors.
// Measured after start and again whenever the processor is less busy than at
// every earlier measurement; the reported figure is the highest so far.

#include <cstdint>
#include <optional>
#include <stop_token>

#include "support/platform/Clock.h"

namespace qv {

class BogoMeter {
public:
    explicit BogoMeter(int processors);

    // One calibration: busy-waits until the loop takes at least a second and
    // gives the figure. Nothing when the loop count overflows first or stop is
    // requested. Runs on any thread; the clock must be safe to read there.
    static std::optional<int> measure(const platform::Clock& clock, int processors, const std::stop_token& stop = {});

    // Takes the figure of a calibration.
    void publish(int figure);
    // Whether the processor is less busy than at every earlier re-measure, so
    // that a calibration is due now; such a load becomes the new threshold.
    bool recheck(unsigned cpuBusy);
    int getMax() const { return max_; }
    int current() const { return current_; }
    int processors() const { return processors_; }

private:
    int current_ = 0;
    int max_ = 0;
    unsigned threshold_ = 100;
    int processors_;
};

}  // namespace qv
