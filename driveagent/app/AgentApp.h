#pragma once
// The application object of qvdmp: reads the settings, turns away a second
// agent in the session, sets up the trace outputs, creates the main window,
// checks for a terminal server, opens the virtual channel, sends the first
// InitMessage and polls the protocol server from the event loop.

#include <memory>
#include <optional>
#include <string>

#include "driveagent/app/AgentCommandLineInfo.h"
#include "driveagent/app/AgentUi.h"
#include "driveagent/app/Providers.h"
#include "driveagent/app/Settings.h"
#include "driveagent/protocol/QVDMServer.h"
#include "driveagent/session/SessionPlatform.h"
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
    // The log file in the user's own directory; nullopt when there is none.
    std::optional<std::u16string> logFile;
    bool (*isTerminalServer)();
    // The network drive provider's services; without them "smb" has no provider.
    DriveServices driveServices;
    // The window system: single instance, main window, polling.
    std::unique_ptr<AgentUi> ui;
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

private:
    AgentEnvironment environment_;
    AgentSettings settings_;
    FileSink<char16_t> fileSink_;
    EventLogReporter<char16_t> eventReporter_;
    DebugOutputSink<char16_t> debugSink_;
    bool onTerminalServer_ = false;
    QVDMServer server_;
    std::unique_ptr<AgentUi> ui_;
};

}  // namespace qv::dm
