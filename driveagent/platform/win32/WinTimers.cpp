#include "driveagent/platform/win32/WinTimers.h"

#include <windows.h>

namespace qv::dm::platform::win32 {

namespace {

// The loop calls back with the timer's id alone: the owners of the running
// timers, by id (one thread only).
std::map<UINT_PTR, WinTimers*>& owners() {
    static std::map<UINT_PTR, WinTimers*> byId;
    return byId;
}

}  // namespace

WinTimers::~WinTimers() {
    while (!running_.empty()) stop(running_.begin()->first);
}

std::uint32_t WinTimers::start(std::uint32_t intervalMs, Callback callback) {
    struct Dispatch {
        static void CALLBACK expired(HWND, UINT, UINT_PTR id, DWORD) {
            const auto owner = owners().find(id);
            if (owner == owners().end()) return;
            const auto timer = owner->second->running_.find(static_cast<std::uint32_t>(id));
            if (timer == owner->second->running_.end()) return;
            Callback callback = timer->second;  // the callback may stop its own timer
            callback(static_cast<std::uint32_t>(id));
        }
    };
    const UINT_PTR id = ::SetTimer(nullptr, 0, intervalMs, &Dispatch::expired);
    if (id == 0) return 0;
    owners()[id] = this;
    running_[static_cast<std::uint32_t>(id)] = std::move(callback);
    return static_cast<std::uint32_t>(id);
}

void WinTimers::stop(std::uint32_t timerId) {
    if (running_.erase(timerId) == 0) return;
    ::KillTimer(nullptr, timerId);
    owners().erase(timerId);
}

}  // namespace qv::dm::platform::win32
