#include "lbagent/server/Calibration.h"

#include <asio/post.hpp>

namespace qv {

Calibration::Calibration(asio::io_context& loop, const platform::Clock& clock, int processors)
    : loop_(loop), clock_(clock), meter_(processors) {}

void Calibration::request() {
    if (running_) {
        again_ = true;
        return;
    }
    running_ = true;
    worker_.post([self = weak_from_this(), &loop = loop_, &clock = clock_,
                  processors = meter_.processors()](const std::stop_token& stop) {
        const std::optional<int> figure = BogoMeter::measure(clock, processors, stop);
        asio::post(loop, [self, figure] {
            if (const auto calibration = self.lock()) calibration->onMeasured(figure);
        });
    });
}

void Calibration::recheck(unsigned cpuBusy) {
    if (meter_.recheck(cpuBusy)) request();
}

void Calibration::onMeasured(std::optional<int> figure) {
    running_ = false;
    if (figure) meter_.publish(*figure);
    if (again_) {
        again_ = false;
        request();
    }
}

}  // namespace qv
