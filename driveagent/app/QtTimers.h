#pragma once
// The application's timers on the Qt event loop: each is a QTimer of the
// agent's one thread, so a callback never runs inside another operation.
// Every timer is a child of the object's owner, so none outlives it.

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <map>

#include "driveagent/platform/Timers.h"

namespace qv::dm {

class QtTimers : public platform::Timers {
public:
    std::uint32_t start(std::uint32_t intervalMs, Callback callback) override;
    void stop(std::uint32_t timerId) override;

private:
    QObject owner_;
    std::map<std::uint32_t, QTimer*> timers_;  // running timers, children of owner_
    std::uint32_t lastId_ = 0;
};

}  // namespace qv::dm
