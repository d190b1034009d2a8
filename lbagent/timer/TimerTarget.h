#pragma once
// The receiver of a CTimerWnd's periodic tick.

namespace qv {

class CTimerTarget {
public:
    virtual ~CTimerTarget() = default;
    // One timer period has elapsed. Returning false ends the timer.
    virtual bool tick() = 0;
};

}  // namespace qv
