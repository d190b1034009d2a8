#pragma once
// An averaging window fed once per 3000 ms tick: it takes a sample every
// rate / 3000 ticks and publishes the ring's average once the ring is full.

#include "lbagent/stats/SampleRing.h"

namespace qv {

class SampleWindow {
public:
    static constexpr unsigned tickMs = 3000;
    static constexpr unsigned minRate = 1000;
    static constexpr int spikeThreshold = 50;

    // A rate of 1000 ms or less becomes 1000; below 3000 ms the window never samples.
    SampleWindow(int windowSize, unsigned rate);

    // Called once per tick.
    void add(int sample);
    bool isFull() const { return ring_.isFull(); }
    // The last published average, 0 until the ring first fills.
    int value() const { return value_; }
    // Whether the ring has filled once, so that value() is an average and not the 0 it starts with.
    bool hasAverage() const { return averaged_; }
    unsigned rate() const { return rate_; }
    // Window sizes below 1 count as 1, above SampleRing::maxCapacity as that.
    int windowSize() const { return ring_.capacity(); }

    // Restarts the countdown with a new rate; samples and the published value stay.
    void setRate(int rate);
    // Drops every sample; the published value stays until the new ring is full.
    void resize(int windowSize);

private:
    int countdown_;
    int value_ = 0;
    bool averaged_ = false;
    unsigned rate_;
    SampleRing ring_;
};

}  // namespace qv
