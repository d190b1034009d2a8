#include "lbagent/server/BogoMeter.h"

namespace qv {

namespace {

// One load, decrement and store per step: the volatile counter keeps the
// compiler from shortening or removing the loop.
void calibrationLoop(std::uint32_t n) {
    volatile std::int64_t counter = n;
    while (counter >= 0) counter = counter - 1;
}

}  // namespace

BogoMeter::BogoMeter(const platform::Clock& clock, int processors)
    : processors_(processors < 1 ? 1 : processors), clock_(clock) {
    measure();
}

bool BogoMeter::measure() {
    std::uint32_t n = 2;
    std::uint32_t elapsed;
    for (;;) {
        const std::uint32_t start = clock_.tickCount();
        calibrationLoop(n);
        elapsed = clock_.tickCount() - start;
        if (elapsed >= 1000) break;
        n *= 2;
        if (n == 0) return false;
    }
    int figure = static_cast<int>((n / elapsed) * 1000u / 500000u);
    figure *= processors_;
    if (processors_ > 1) figure = figure * 9 / 10;
    current_ = figure;
    if (figure > max_) max_ = figure;
    return true;
}

void BogoMeter::recheck(unsigned cpuBusy) {
    if (cpuBusy < threshold_) {
        measure();
        threshold_ = cpuBusy;
    }
}

}  // namespace qv
