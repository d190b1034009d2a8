#include "lbagent/server/BogoMeter.h"

#include <algorithm>
#include <limits>

namespace qv {

namespace {

// One load, decrement and store per step: the volatile counter keeps the
// compiler from shortening or removing the loop.
void calibrationLoop(std::uint64_t n) {
    volatile std::int64_t counter = n;
    while (counter >= 0) counter = counter - 1;
}

}  // namespace

BogoMeter::BogoMeter(const platform::Clock& clock, int processors)
    : processors_(processors < 1 ? 1 : processors), clock_(clock) {
    measure();
}

// The loop count is 64 bits wide: a processor of today runs 2^31 steps in
// well under a second, so a 32-bit count would overflow before any reading.
bool BogoMeter::measure() {
    std::uint64_t n = 2;
    std::uint32_t elapsed;
    for (;;) {
        const std::uint32_t start = clock_.tickCount();
        calibrationLoop(n);
        elapsed = clock_.tickCount() - start;
        if (elapsed >= 1000) break;
        n *= 2;
        if (n == 0) return false;
    }
    std::int64_t figure = static_cast<std::int64_t>((n / elapsed) * 1000u / 500000u) * processors_;
    if (processors_ > 1) figure = figure * 9 / 10;
    current_ = static_cast<int>(std::min<std::int64_t>(figure, std::numeric_limits<int>::max()));
    if (current_ > max_) max_ = current_;
    return true;
}

void BogoMeter::recheck(unsigned cpuBusy) {
    if (cpuBusy < threshold_) {
        measure();
        threshold_ = cpuBusy;
    }
}

}  // namespace qv
