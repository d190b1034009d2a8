/*
 * Runs timer callbacks on the caller's thread, against a clock that advance() moves. start() sets
 * a due time relative to that clock, and advance() fires what falls due, with now set to each
 * expiry's own time. A timer of 20 ms started at 0 and advanced by 50 fires at 20 and 40 and is
 * next due at 60.
 */
#pragma once
// Timers whose time the test advances by hand.

#include <cstdint>
#include <map>

#include "driveagent/platform/Timers.h"

namespace qv::dm::test {

class FakeTimers : public platform::Timers {
public:
    struct Timer {
        std::uint32_t intervalMs;
        std::uint64_t dueAt;
        Callback callback;
    };

    std::uint64_t now = 0;
    std::map<std::uint32_t, Timer> running;
    int started = 0;
    int stopped = 0;

    std::uint32_t start(std::uint32_t intervalMs, Callback callback) override {
        running[++lastId_] = Timer{intervalMs, now + intervalMs, std::move(callback)};
        ++started;
        return lastId_;
    }
    // erase() gives 0 for an unknown id, so only timers that were running are counted.
    void stop(std::uint32_t timerId) override { stopped += static_cast<int>(running.erase(timerId)); }

    // Moves the time forward, firing each expiry in order of its time.
    void advance(std::uint64_t ms) {
        const std::uint64_t until = now + ms;
        for (;;) {
            // The search starts afresh after each callback, which may have started or stopped
            // timers. On equal due times the strict comparison keeps the lower id, the one started
            // first.
            auto next = running.end();
            for (auto it = running.begin(); it != running.end(); ++it)
                if (it->second.dueAt <= until && (next == running.end() || it->second.dueAt < next->second.dueAt))
                    next = it;
            if (next == running.end()) break;
            now = next->second.dueAt;
            // Rearmed before the call, because the callback may erase this entry.
            next->second.dueAt += next->second.intervalMs;
            const std::uint32_t id = next->first;
            // A copy, so a callback that stops its own timer does not destroy the function it is
            // running in.
            const Callback callback = next->second.callback;
            callback(id);
        }
        now = until;
    }

private:
    std::uint32_t lastId_ = 0;
};

}  // namespace qv::dm::test
