#include "lbagent/stats/SampleRing.h"

#include <algorithm>
#include <cstdlib>

namespace qv {

SampleRing::SampleRing(int capacity, int spikeThreshold)
    : capacity_(std::clamp(capacity, 1, maxCapacity)),
      samples_(static_cast<std::size_t>(capacity_), 0),
      spikeThreshold_(spikeThreshold) {}

void SampleRing::add(int sample) {
    samples_[static_cast<std::size_t>(write_)] = sample;
    if (last_ >= 0 && beforeLast_ >= 0) spikeFilter(sample);
    beforeLast_ = last_;
    last_ = write_;
    if (++write_ == capacity_) write_ = 0;
    if (count_ < capacity_) ++count_;
    updateAverage();
}

// The last sample is a spike when it stands above (or below) both its
// neighbours by more than the threshold; it becomes their mean.
void SampleRing::spikeFilter(int sample) {
    const std::int64_t before = samples_[static_cast<std::size_t>(beforeLast_)];
    const std::int64_t last = samples_[static_cast<std::size_t>(last_)];
    const std::int64_t next = sample;
    const bool peak = before < last && last > next;
    const bool trough = before > last && last < next;
    if ((peak || trough) && std::llabs(before - last) > spikeThreshold_ && std::llabs(last - next) > spikeThreshold_) {
        samples_[static_cast<std::size_t>(last_)] = static_cast<std::int32_t>((before + next) / 2);
    }
}

void SampleRing::updateAverage() {
    // The sum wraps in 32 bits as the agent has always formed it.
    std::uint32_t sum = 0;
    for (int i = 0; i < count_; ++i) sum += static_cast<std::uint32_t>(samples_[static_cast<std::size_t>(i)]);
    const std::int64_t total = static_cast<std::int32_t>(sum);
    // floor(total / count + 1/2), so that halves round up for either sign.
    const std::int64_t twice = 2 * total + count_;
    const std::int64_t divisor = 2 * std::int64_t{count_};
    std::int64_t quotient = twice / divisor;
    if (twice % divisor != 0 && twice < 0) --quotient;
    average_ = static_cast<int>(quotient);
}

}  // namespace qv
