#pragma once
// A fixed number of samples kept in a ring, with their rounded average and a
// filter that flattens a single-sample spike once the sample after it arrives.

#include <cstdint>
#include <span>
#include <vector>

namespace qv {

class SampleRing {
public:
    // Capacities are kept between 1 and this, so that a window size from a
    // request or the configuration can neither divide by zero nor exhaust memory.
    static constexpr int maxCapacity = 1024;

    SampleRing(int capacity, int spikeThreshold);

    void add(int sample);
    // Mean of the stored samples, rounded to the nearest integer (halves up).
    int average() const { return average_; }
    bool isFull() const { return count_ == capacity_; }
    int capacity() const { return capacity_; }
    int count() const { return count_; }
    std::span<const std::int32_t> samples() const { return samples_; }

private:
    void spikeFilter(int sample);
    void updateAverage();

    int average_ = 0;
    int last_ = -1;        // index of the last stored sample
    int beforeLast_ = -1;  // index of the one before it
    int write_ = 0;
    int capacity_;
    int count_ = 0;
    std::vector<std::int32_t> samples_;
    int spikeThreshold_;
};

}  // namespace qv
