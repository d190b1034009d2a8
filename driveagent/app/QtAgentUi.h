#pragma once
// The agent's window system on Linux: Qt. One agent per session through a
// lock file and a local socket in the user's private directory
// (SingleInstance), the Qt main window, the About dialog and the poller.

#include <QString>
#include <memory>

#include "driveagent/app/AgentUi.h"
#include "driveagent/app/ChannelPoller.h"
#include "driveagent/app/SingleInstance.h"
#include "driveagent/window/MainFrame.h"

namespace qv::dm {

class QtAgentUi : public AgentUi {
public:
    // instanceBase: <private directory>/qvatdm-<session>; empty when there is
    // no private directory (then no single-instance rule holds).
    explicit QtAgentUi(QString instanceBase);
    ~QtAgentUi() override;

    bool claimSession() override;
    void createMainFrame(FrameParts parts) override;
    void showMainFrame() override;
    void startPolling(std::function<void()> step) override;

private:
    void showAbout();

    QString instanceBase_;
    std::unique_ptr<SingleInstance> singleInstance_;
    std::unique_ptr<CMainFrame> mainFrame_;
    std::unique_ptr<ChannelPoller> poller_;
};

}  // namespace qv::dm
