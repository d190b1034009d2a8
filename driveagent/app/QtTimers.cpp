#include "driveagent/app/QtTimers.h"

#include <algorithm>
#include <limits>

namespace qv::dm {

std::uint32_t QtTimers::start(std::uint32_t intervalMs, Callback callback) {
    if (++lastId_ == 0) ++lastId_;
    const std::uint32_t id = lastId_;
    auto* timer = new QTimer(&owner_);
    timer->setInterval(static_cast<int>(std::min<std::uint32_t>(intervalMs, std::numeric_limits<int>::max())));
    QObject::connect(timer, &QTimer::timeout, timer, [callback = std::move(callback), id] { callback(id); });
    timer->start();
    timers_[id] = timer;
    return id;
}

void QtTimers::stop(std::uint32_t timerId) {
    const auto found = timers_.find(timerId);
    if (found == timers_.end()) return;
    found->second->stop();
    // A timer may be stopped from inside its own callback: it goes once that
    // has returned, or with its owner, whichever comes first.
    found->second->deleteLater();
    timers_.erase(found);
}

}  // namespace qv::dm
