#pragma once
// Drives the protocol server from the Qt event loop: one polling step each
// time the loop has run its pending events. A step waits in the kernel for at
// most 100 ms for channel data or a session event, so the loop never spins and
// the window never waits longer than that.
//
// A channel whose peer has gone can make every step return at once; after
// many quick steps in a row the poller waits one polling period before the
// next, so that such a channel cannot keep a processor busy.

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace qv::dm {

class ChannelPoller : public QObject {
public:
    // A step shorter than this counts as quick.
    static constexpr std::chrono::milliseconds quickStep{2};
    // This many quick steps in a row make the poller pause for one period.
    static constexpr int quickStepsBeforePause = 100;

    ChannelPoller(std::function<bool()> step, std::chrono::milliseconds pollPeriod);

    void start();
    void stop();
    bool isActive() const { return timer_.isActive(); }
    int pauses() const { return pauses_; }

private:
    void poll();

    std::function<bool()> step_;
    std::chrono::milliseconds pollPeriod_;
    QTimer timer_;
    int quickSteps_ = 0;
    int pauses_ = 0;
};

}  // namespace qv::dm
