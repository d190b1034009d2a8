/*
 * Brings the agent up in a fixed order and takes it down again. initInstance claims the session,
 * then sets up the event source, the trace outputs and the main window, so that later failures can
 * be seen, and only then opens the channel. From there the user interface calls the protocol
 * server's process step again and again. Only a failed claim ends the program; the other failures
 * are reported and the window stays.
 */
#include "driveagent/app/AgentApp.h"

#include "driveagent/QVDMP.h"
#include "driveagent/app/Providers.h"
#include "support/registry/RegistryKey.h"
#include "support/text/Utf.h"
#include "support/trace/TraceLog.h"

namespace qv::dm {

namespace {

// The file name of a program path: the part after its last separator.
std::u16string fileNameOf(std::u16string_view path) {
    // "C:\Tools\agent.exe" gives "agent.exe"; a path whose only separator is its first character
    // is returned whole.
    const auto separator = path.find_last_of(u"/\\");
    if (separator == std::u16string_view::npos || separator == 0) return std::u16string(path);
    return std::u16string(path.substr(separator + 1));
}

}  // namespace

// The channel and the user interface are moved out, so environment_ holds null for both
// afterwards. The event log and the drive services stay in environment_, which is declared first
// and so outlives the reporter and the server that use them.
CAgentApp::CAgentApp(AgentEnvironment environment, AgentSettings settings)
    : environment_(std::move(environment)),
      settings_(std::move(settings)),
      eventReporter_(settings::eventSourceName, *environment_.eventLog),
      server_(std::move(environment_.channel)),
      ui_(std::move(environment_.ui)) {
    registerProviders(server_, environment_.driveServices);
}

CAgentApp::~CAgentApp() {
    // The user interface goes first: its polling step calls server_, and its window refers to
    // settings_ and the session. The sinks are members too, so they must be unregistered before
    // they are destroyed.
    ui_.reset();
    removeTraceSink<char16_t>(fileSink_);
    removeTraceSink<char16_t>(debugSink_);
    removeEventSink<char16_t>(eventReporter_);
}

bool CAgentApp::initInstance(const CAgentCommandLineInfo& commandLine) {
    traceThreshold = settings_.debugLevel;

    // Comes before the registry writes and the sinks, so a second agent leaves both alone.
    if (!ui_->claimSession()) return false;

    {
        CRegistryKey key(environment_.registry);
        if (key.create(qv::platform::RootKey::LocalMachine, settings::eventSourceKey)) {
            key[settings::eventMessageFile].writeString(environment_.executablePath);
            key[settings::typesSupported].writeDword(settings::allEventTypes);
        }
    }

    if (environment_.logFile) fileSink_.setPath(*environment_.logFile);

    if (commandLine.log) addTraceSink<char16_t>(debugSink_);
    traceShowTime = true;
    traceShowElapsed = true;
    addEventSink<char16_t>(eventReporter_);

    if (const auto user = environment_.session->userName(); user && !user->empty()) setTraceTag(user->c_str());

    // Made before file logging is switched on and the settings are checked, so the window shows
    // those lines too.
    ui_->createMainFrame({settings_, environment_.registry, *environment_.session,
                          fileNameOf(environment_.executablePath), [this](bool on) { setFileLogging(on); }});
    setFileLogging(commandLine.logToFile || settings_.logToFile);
    if (const auto& distrusted = settings_.distrusted) {
        const std::u16string file = toUtf16(distrusted->file);
        const std::u16string writer = toUtf16(distrusted->writer);
        traceAt(Error, u"The settings in %s are not used: %s can change them", file, writer);
        reportEvent(Error, events::settingsDistrusted, file, writer);
    }

    if (environment_.isTerminalServer()) {
        onTerminalServer_ = true;
    } else {
        // Not a reason to stop: the channel is still tried below, but polling never starts.
        reportEvent(Error, events::notTerminalServer);
        traceAt(Error, u"This is not a terminal server");
    }

    if (commandLine.show || settings_.visible) ui_->showMainFrame();

    if (!server_.createChannel()) {
        traceAt(Error, u"Failed to create server channel");
        reportEvent(Error, events::channelCreateFailed);
        // A channel that follows the client is looked for while the session
        // lasts: a client that comes back with it gets its drives.
        if (onTerminalServer_ && server_.channelMayOpenLater()) ui_->startPolling([this] { server_.process(); });
        return true;
    }
    trace(u"Created server channel");
    if (!server_.initialiseChannel()) {
        traceAt(Error, u"Failed to initialise channel");
        // No return here: on a terminal server polling starts even after this failure.
        reportEvent(Error, events::channelInitFailed);
    }
    if (onTerminalServer_) ui_->startPolling([this] { server_.process(); });
    return true;
}

void CAgentApp::setFileLogging(bool on) {
    // Removing first keeps the sink from being registered twice when logging is switched on while
    // already on.
    removeTraceSink<char16_t>(fileSink_);
    if (on) {
        traceAt(Information, u"Logging to %s", toUtf16(fileSink_.path()));
        addTraceSink<char16_t>(fileSink_);
    }
}

}  // namespace qv::dm
