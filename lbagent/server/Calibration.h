#pragma once
// Keeps the processor speed figure without holding up the agent's loop: each
// measurement runs on a worker thread of the lowest priority and its figure
// is published on the loop. One measurement runs at a time; a request that
// comes while one runs starts one more when it ends. Made with
// std::make_shared: a figure on its way to the loop finds it gone safely.

#include <asio/io_context.hpp>
#include <memory>

#include "lbagent/server/BogoMeter.h"
#include "lbagent/worker/WorkerThread.h"

namespace qv {

class Calibration : public std::enable_shared_from_this<Calibration> {
public:
    Calibration(asio::io_context& loop, const platform::Clock& clock, int processors);
    Calibration(const Calibration&) = delete;
    Calibration& operator=(const Calibration&) = delete;

    // Starts a measurement.
    void request();
    // Starts one when the load is below every earlier re-measure.
    void recheck(unsigned cpuBusy);
    // The highest figure published so far, 0 before the first.
    int getMax() const { return meter_.getMax(); }
    // Whether a measurement runs or waits to run.
    bool isMeasuring() const { return running_; }

private:
    void onMeasured(std::optional<int> figure);

    asio::io_context& loop_;
    const platform::Clock& clock_;
    BogoMeter meter_;
    bool running_ = false;
    bool again_ = false;
    WorkerThread worker_{WorkerThread::Priority::Lowest};  // last: joined before the rest goes
};

}  // namespace qv
