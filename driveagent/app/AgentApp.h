#pragma once
// The application object of qvdmp: reads the settings, turns away a second
// agent in the session, sets up the trace outputs, creates the main window,
// checks for a terminal server, opens the virtual channel, sends the first
// InitMessage and polls the protocol server from the event loop.

#include <memory>
#include <optional>
#include <string>

#include "driveagent/app/AgentCommandLineInfo.h"
#include "driveagent/app/ChannelPoller.h"
#include "driveagent/app/Providers.h"
#include "driveagent/app/Settings.h"
#include "driveagent/app/SingleInstance.h"
#include "driveagent/protocol/QVDMServer.h"
#include "driveagent/session/SessionPlatform.h"
#include "driveagent/window/MainFrame.h"
#include "support/eventlog/EventLogReporter.h"
#include "support/platform/EventLog.h"
#include "support/platform/Registry.h"
#include "support/trace/DebugOutputSink.h"
#include "support/trace/FileSink.h"

namespace qv::dm {

// What the agent takes from the system it runs on; main() fills it in.
struct AgentEnvironment {
    qv::platform::Registry& registry;
    std::unique_ptr<qv::platform::EventLog> eventLog;
    std::unique_ptr<platform::SessionPlatform> session;
    std::unique_ptr<Channel> channel;
    std::u16string executablePath;
    // The user's private directory for the log file and the single-instance files; nullopt when there is none.
    std::optional<std::u16string> privateDirectory;
    std::u16string instanceName;  // one per session: "qvatdm-10"
    bool (*isTerminalServer)();
    // The network drive provider's services; without them "smb" has no provider.
    DriveServices driveServices;
};

class CAgentApp {
public:
    // settings are the registry's, read once before the application starts.
    CAgentApp(AgentEnvironment environment, AgentSettings settings);
    ~CAgentApp();
    CAgentApp(const CAgentApp&) = delete;
    CAgentApp& operator=(const CAgentApp&) = delete;

    // The start-up sequence; false when the program should end at once.
    bool initInstance(const CAgentCommandLineInfo& commandLine);
    void setFileLogging(bool on);

    CMainFrame* mainFrame() const { return mainFrame_.get(); }

private:
    void showAbout();

    AgentEnvironment environment_;
    AgentSettings settings_;
    FileSink<char16_t> fileSink_;
    EventLogReporter<char16_t> eventReporter_;
    DebugOutputSink<char16_t> debugSink_;
    bool onTerminalServer_ = false;
    QVDMServer server_;
    std::unique_ptr<SingleInstance> singleInstance_;
    std::unique_ptr<CMainFrame> mainFrame_;
    std::unique_ptr<ChannelPoller> poller_;
};

}  // namespace qv::dm
