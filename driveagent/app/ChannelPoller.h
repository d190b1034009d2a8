#pragma once
// Drives the protocol server from the Qt event loop: one polling step each
// time the loop has run its pending events. A step waits in the kernel for at
// most 100 ms for channel data or a session event (even once the client has
// hung up), so the loop never spins and the window never waits longer than that.

#include <QObject>
#include <QTimer>
#include <functional>

namespace qv::dm {

class ChannelPoller : public QObject {
public:
    explicit ChannelPoller(std::function<void()> step);

    // Steps until the poller is destroyed.
    void start();

private:
    std::function<void()> step_;
    QTimer timer_;
};

}  // namespace qv::dm
