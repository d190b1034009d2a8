#pragma once
// The main window's session timer, on any window system: in an application
// session the first check comes after "Initial Timeout", later ones every
// "Subsequent Timeout"; once only system processes and no off-screen window
// are left the agent quits and, when so configured, logs the session off.
// The window runs the timer; this decides what each expiry does.

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "driveagent/app/Settings.h"
#include "driveagent/session/WTSServer.h"

namespace qv::dm {

class SessionCheck {
public:
    explicit SessionCheck(platform::SessionPlatform& session) : monitor_(session) {}

    // At the window's creation: in an application session traces "Application
    // Session" and gives the timer's first interval (nullopt in a desktop
    // session); then fills the system process list from the settings and the
    // agent's own file name.
    std::optional<std::chrono::milliseconds> begin(const AgentSettings& settings, std::u16string_view ownFileName);

    // At each expiry: the timer's new interval after the first one (nullopt
    // otherwise). When the session holds nothing of the user's any more, quit
    // is called and the session logged off if the settings ask for it.
    std::optional<std::chrono::milliseconds> expire(const AgentSettings& settings, const std::function<void()>& quit);

    bool firstTickPending() const { return firstTickPending_; }
    WTSServer& monitor() { return monitor_; }

private:
    WTSServer monitor_;
    bool firstTickPending_ = false;
};

}  // namespace qv::dm
