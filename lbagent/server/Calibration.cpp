/*
 * Runs the speed measurement on the worker and takes its result over through settle, which each
 * public call runs first.
 */
#include "lbagent/server/Calibration.h"

namespace qv {

Calibration::Calibration(const platform::Clock& clock, int processors) : clock_(clock), meter_(processors) {}

void Calibration::request() {
    settle();
    if (running_) {
        again_ = true;
        return;
    }
    running_ = true;
    worker_.post([this, &clock = clock_, processors = meter_.processors()](const std::stop_token& stop) {
        measured_ = BogoMeter::measure(clock, processors, stop);
        finished_.store(true, std::memory_order_release);
    });
}

void Calibration::recheck(unsigned cpuBusy) {
    settle();
    if (meter_.recheck(cpuBusy)) request();
}

int Calibration::getMax() {
    settle();
    return meter_.getMax();
}

bool Calibration::isMeasuring() {
    settle();
    return running_;
}

void Calibration::settle() {
    if (!finished_.load(std::memory_order_acquire)) return;
    // Cleared before request() below, which settles again and must find nothing finished.
    finished_.store(false, std::memory_order_relaxed);
    running_ = false;
    // The acquire above pairs with the worker's release, and running_ has kept a second
    // measurement from being posted, so measured_ is read without a lock.
    if (measured_) meter_.publish(*measured_);
    if (again_) {
        again_ = false;
        request();
    }
}

}  // namespace qv
