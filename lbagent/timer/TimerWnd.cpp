#include "lbagent/timer/TimerWnd.h"

#include <chrono>

namespace qv {

CTimerWnd::CTimerWnd(asio::io_context& loop) : timer_(loop) {}

bool CTimerWnd::create(CTimerTarget& target, std::uint32_t interval) {
    if (timerId_ != 0) return false;
    target_ = &target;
    interval_ = interval < minInterval ? minInterval : interval;
    // Each timer gets a new identifier, so that an expiry of an ended one that
    // was already on its way cannot tick the new one.
    if (++lastTimerId_ == 0) ++lastTimerId_;
    timerId_ = lastTimerId_;
    due_ = asio::steady_timer::clock_type::now();
    schedule();
    return true;
}

bool CTimerWnd::destroyWindow() {
    if (timerId_ == 0) return false;
    timerId_ = 0;
    timer_.cancel();
    return true;
}

void CTimerWnd::schedule() {
    const auto period = std::chrono::milliseconds(interval_);
    const auto now = asio::steady_timer::clock_type::now();
    due_ += period;
    if (due_ <= now) {
        // Late: skip the expiries that were missed and keep the regular schedule.
        const auto missed = (now - due_) / period + 1;
        due_ += missed * period;
    }
    timer_.expires_at(due_);
    timer_.async_wait([self = shared_from_this(), id = timerId_](const std::error_code& error) {
        if (!error) self->onTimer(id);
    });
}

void CTimerWnd::onTimer(std::uint32_t id) {
    if (id == 0 || id != timerId_) return;
    if (!target_->tick()) {
        destroyWindow();
        return;
    }
    // The tick may itself have ended (or replaced) the timer.
    if (timerId_ == id) schedule();
}

}  // namespace qv
