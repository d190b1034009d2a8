#pragma once
// The agent's window system on Windows: Win32. One agent per session through
// the main window's title (FindWindowW "qvatdm") and the registered window
// message "qvatdm"; the Win32 frame window, the About box, and the message
// loop that calls the polling step whenever no message waits.

#include <windows.h>

#include <memory>

#include "driveagent/app/AgentUi.h"
#include "driveagent/app/win32/FrameWindow.h"

namespace qv::dm {

class WinAgentUi : public AgentUi {
public:
    explicit WinAgentUi(HINSTANCE instance);
    ~WinAgentUi() override;

    bool claimSession() override;
    void createMainFrame(FrameParts parts) override;
    void showMainFrame() override;
    void startPolling(std::function<void()> step) override;

    // The message loop, until the quit message; its exit code.
    int run();

    FrameWindow* mainFrame() const { return mainFrame_.get(); }

private:
    HINSTANCE instance_;
    UINT activationMessage_;
    std::unique_ptr<FrameWindow> mainFrame_;
    std::function<void()> step_;
};

}  // namespace qv::dm
