#pragma once
// Keeps the processor speed figure without holding up the agent's loop: each
// measurement runs on a worker thread of the lowest priority and leaves its
// figure for the loop, which publishes it the next time it asks for the
// figure or starts a measurement, so that the end of one does not wake the
// loop. One measurement runs at a time; a request that comes while one runs
// starts one more when it ends.

#include <atomic>
#include <optional>

#include "lbagent/server/BogoMeter.h"
#include "lbagent/worker/WorkerThread.h"

namespace qv {

class Calibration {
public:
    Calibration(const platform::Clock& clock, int processors);
    Calibration(const Calibration&) = delete;
    Calibration& operator=(const Calibration&) = delete;

    // Starts a measurement.
    void request();
    // Starts one when the load is below every earlier re-measure.
    void recheck(unsigned cpuBusy);
    // The highest figure published so far, 0 before the first.
    int getMax();
    // Whether a measurement runs or waits to run.
    bool isMeasuring();

private:
    // Publishes the figure of a measurement that has ended, and starts the one asked for meanwhile.
    void settle();

    const platform::Clock& clock_;
    BogoMeter meter_;
    bool running_ = false;
    bool again_ = false;
    // Written by the worker: the figure, then that the measurement has ended.
    std::optional<int> measured_;
    std::atomic<bool> finished_{false};
    WorkerThread worker_{WorkerThread::Priority::Lowest};  // last: joined before the rest goes
};

}  // namespace qv
