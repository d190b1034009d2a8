#include "driveagent/app/QtTimers.h"

#include <limits>

namespace qv::dm {

std::uint32_t QtTimers::start(std::uint32_t intervalMs, Callback callback) {
    if (++lastId_ == 0) ++lastId_;
    const std::uint32_t id = lastId_;
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(static_cast<int>(std::min<std::uint32_t>(intervalMs, std::numeric_limits<int>::max())));
    // The callback may stop its own timer: it is called through a copy.
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [callback = std::move(callback), id] {
        const Callback call = callback;
        call(id);
    });
    timer->start();
    timers_[id] = std::move(timer);
    return id;
}

void QtTimers::stop(std::uint32_t timerId) {
    const auto found = timers_.find(timerId);
    if (found == timers_.end()) return;
    found->second->stop();
    // A timer may be stopped from inside its own callback: delete it afterwards.
    found->second.release()->deleteLater();
    timers_.erase(found);
}

}  // namespace qv::dm
