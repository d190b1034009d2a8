#include "lbagent/server/BogoMeter.h"

#include <algorithm>
#include <limits>

namespace qv {

namespace {

// Steps run between two looks at the stop token: a few milliseconds.
constexpr std::uint64_t stepsBetweenStopChecks = std::uint64_t{1} << 22;

// One load, decrement and store per step: the volatile counter keeps the
// compiler from shortening or removing the loop. False when stopped.
bool calibrationLoop(std::uint64_t n, const std::stop_token& stop) {
    for (std::uint64_t done = 0; done < n;) {
        if (stop.stop_requested()) return false;
        const std::uint64_t steps = std::min(n - done, stepsBetweenStopChecks);
        volatile std::int64_t counter = static_cast<std::int64_t>(steps) - 1;
        while (counter >= 0) counter = counter - 1;
        done += steps;
    }
    return true;
}

}  // namespace

BogoMeter::BogoMeter(int processors) : processors_(processors < 1 ? 1 : processors) {}

// The loop count is 64 bits wide: a processor of today runs 2^31 steps in
// well under a second, so a 32-bit count would overflow before any reading.
std::optional<int> BogoMeter::measure(const platform::Clock& clock, int processors, const std::stop_token& stop) {
    processors = std::max(processors, 1);
    std::uint64_t n = 2;
    std::uint32_t elapsed;
    for (;;) {
        const std::uint32_t start = clock.tickCount();
        if (!calibrationLoop(n, stop)) return std::nullopt;
        elapsed = clock.tickCount() - start;
        if (elapsed >= 1000) break;
        n *= 2;
        if (n == 0) return std::nullopt;
    }
    std::int64_t figure = static_cast<std::int64_t>((n / elapsed) * 1000u / 500000u) * processors;
    if (processors > 1) figure = figure * 9 / 10;
    return static_cast<int>(std::min<std::int64_t>(figure, std::numeric_limits<int>::max()));
}

void BogoMeter::publish(int figure) {
    current_ = figure;
    max_ = std::max(max_, figure);
}

bool BogoMeter::recheck(unsigned cpuBusy) {
    if (cpuBusy >= threshold_) return false;
    threshold_ = cpuBusy;
    return true;
}

}  // namespace qv
