#include "driveagent/app/ChannelPoller.h"

namespace qv::dm {

ChannelPoller::ChannelPoller(std::function<bool()> step, std::chrono::milliseconds pollPeriod)
    : step_(std::move(step)), pollPeriod_(pollPeriod) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &ChannelPoller::poll);
}

void ChannelPoller::start() { timer_.start(0); }

void ChannelPoller::stop() { timer_.stop(); }

void ChannelPoller::poll() {
    const auto begin = std::chrono::steady_clock::now();
    step_();
    const bool quick = std::chrono::steady_clock::now() - begin < quickStep;
    quickSteps_ = quick ? quickSteps_ + 1 : 0;
    if (quickSteps_ >= quickStepsBeforePause) {
        quickSteps_ = 0;
        ++pauses_;
        timer_.start(pollPeriod_);
        return;
    }
    timer_.start(0);
}

}  // namespace qv::dm
