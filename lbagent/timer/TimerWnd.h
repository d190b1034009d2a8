#pragma once
// A periodic timer on the agent's event loop: every interval it calls its
// target's tick() on the loop's thread, between other events, until the tick
// returns false or destroyWindow() is called. A late tick is followed by the
// next one on the regular schedule, never by a burst of missed ones. Made
// with std::make_shared: a pending expiry keeps the timer alive, and its owner
// ends it with destroyWindow() before letting it go.

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <memory>

#include "lbagent/timer/TimerTarget.h"

namespace qv {

class CTimerWnd : public std::enable_shared_from_this<CTimerWnd> {
public:
    // The shortest period, as the system timer it stands for allows.
    static constexpr std::uint32_t minInterval = 10;

    explicit CTimerWnd(asio::io_context& loop);

    CTimerWnd(const CTimerWnd&) = delete;
    CTimerWnd& operator=(const CTimerWnd&) = delete;

    // Starts ticking target every interval milliseconds (at least minInterval).
    // False when the timer already runs.
    bool create(CTimerTarget& target, std::uint32_t interval);
    // Ends the timer; no tick follows. False when there was none.
    bool destroyWindow();
    bool exists() const { return timerId_ != 0; }
    std::uint32_t interval() const { return interval_; }
    // The identifier of the running timer, 0 while there is none.
    std::uint32_t timerId() const { return timerId_; }

    // An expiry of the timer with identifier id; an expiry of any other (an
    // earlier, ended) timer is ignored.
    void onTimer(std::uint32_t id);

private:
    void schedule();

    asio::steady_timer timer_;
    CTimerTarget* target_ = nullptr;
    std::uint32_t interval_ = 0;
    std::uint32_t timerId_ = 0;
    std::uint32_t lastTimerId_ = 0;
    asio::steady_timer::time_point due_;
};

}  // namespace qv
