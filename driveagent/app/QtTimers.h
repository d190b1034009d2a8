#pragma once
// The application's timers on the Qt event loop: each is a QTimer of the
// agent's one thread, so a callback never runs inside another operation.

#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>

#include "driveagent/platform/Timers.h"

namespace qv::dm {

class QtTimers : public platform::Timers {
public:
    std::uint32_t start(std::uint32_t intervalMs, Callback callback) override;
    void stop(std::uint32_t timerId) override;

private:
    std::map<std::uint32_t, std::unique_ptr<QTimer>> timers_;
    std::uint32_t lastId_ = 0;
};

}  // namespace qv::dm
