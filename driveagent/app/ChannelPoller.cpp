/*
 * Repeats the given step through a zero-interval QTimer, which the poller owns and start sets
 * going.
 */
#include "driveagent/app/ChannelPoller.h"

namespace qv::dm {

ChannelPoller::ChannelPoller(std::function<void()> step) : step_(std::move(step)) {
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, [this] { step_(); });
}

void ChannelPoller::start() { timer_.start(); }

}  // namespace qv::dm
