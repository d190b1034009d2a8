#pragma once
// What the application object asks of the window system it runs on: the rule
// of one agent per session, the main window (log view, menus, session timer,
// About box), and the polling of the protocol server from the event loop. The
// program ends when the main window closes or the session check decides so.
// Qt on Linux (QtAgentUi), Win32 on Windows (WinAgentUi); both windows take
// their menus and session checks from window/FrameMenu and window/SessionCheck.

#include <functional>
#include <string>

#include "driveagent/app/Settings.h"
#include "driveagent/session/SessionPlatform.h"
#include "support/platform/Registry.h"

namespace qv::dm {

// What the main window is made with; everything it refers to outlives it.
struct FrameParts {
    const AgentSettings& settings;
    qv::platform::Registry& registry;
    platform::SessionPlatform& session;
    std::u16string ownFileName;                // the agent's own executable, a system process
    std::function<void(bool)> setFileLogging;  // the application's switch of the log file
};

class AgentUi {
public:
    virtual ~AgentUi() = default;
    // True when this is the session's first agent; otherwise the first one has
    // been asked to show its window, and this one should end.
    virtual bool claimSession() = 0;
    // Creates the main window, which from then on shows every trace line.
    virtual void createMainFrame(FrameParts parts) = 0;
    virtual void showMainFrame() = 0;
    // Calls step again and again from the event loop; each step waits at most
    // 100 ms, so window messages never wait longer.
    virtual void startPolling(std::function<void()> step) = 0;
};

}  // namespace qv::dm
