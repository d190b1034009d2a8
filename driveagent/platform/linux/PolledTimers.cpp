/*
 * Keeps periodic callbacks in a map by id and runs the due ones when dispatchDue is called;
 * nextDueMs tells the caller how long it may sleep before that.
 */
#include "driveagent/platform/linux/PolledTimers.h"

#include <vector>

namespace qv::dm::platform::linux_ {

PolledTimers::PolledTimers(const qv::platform::Clock& clock) : clock_(clock) {}

std::uint32_t PolledTimers::start(std::uint32_t intervalMs, Callback callback) {
    // The counter can wrap around, so 0 and ids still in use are passed over.
    do {
        ++lastId_;
    } while (lastId_ == 0 || timers_.contains(lastId_));
    timers_.emplace(lastId_, Timer{intervalMs, clock_.tickCount(), std::move(callback)});
    return lastId_;
}

void PolledTimers::stop(std::uint32_t timerId) { timers_.erase(timerId); }

void PolledTimers::dispatchDue() {
    const std::uint32_t now = clock_.tickCount();
    // The ids are gathered first, since a callback may start or stop timers and so change the map.
    std::vector<std::uint32_t> due;
    for (const auto& [id, timer] : timers_)
        if (now - timer.startedAt >= timer.intervalMs) due.push_back(id);
    for (const std::uint32_t id : due) {
        auto found = timers_.find(id);
        if (found == timers_.end()) continue;  // stopped by an earlier callback
        // Counting from now drops missed periods: a 100 ms timer run at 350 is next due at 450.
        found->second.startedAt = now;
        const Callback callback = found->second.callback;  // the callback may stop its own timer
        callback(id);
    }
}

std::optional<std::uint32_t> PolledTimers::nextDueMs() const {
    std::optional<std::uint32_t> next;
    const std::uint32_t now = clock_.tickCount();
    for (const auto& [id, timer] : timers_) {
        // Unsigned subtraction survives a wrap of the tick: started at 4294967290, now 10 gives
        // 16.
        const std::uint32_t elapsed = now - timer.startedAt;
        const std::uint32_t left = elapsed >= timer.intervalMs ? 0 : timer.intervalMs - elapsed;
        if (!next || left < *next) next = left;
    }
    return next;
}

}  // namespace qv::dm::platform::linux_
