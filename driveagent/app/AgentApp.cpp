#include "driveagent/app/AgentApp.h"

#include <QCoreApplication>
#include <QString>

#include "driveagent/QVDMP.h"
#include "driveagent/app/Providers.h"
#include "driveagent/window/AboutBox.h"
#include "resources/driveagent/DriveAgentStrings.h"
#include "support/registry/RegistryKey.h"
#include "support/text/Utf.h"
#include "support/trace/TraceLog.h"

namespace qv::dm {

namespace {

QString qtText(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The file name of a program path: the part after its last separator.
std::u16string fileNameOf(std::u16string_view path) {
    const auto separator = path.find_last_of(u"/\\");
    if (separator == std::u16string_view::npos || separator == 0) return std::u16string(path);
    return std::u16string(path.substr(separator + 1));
}

}  // namespace

CAgentApp::CAgentApp(AgentEnvironment environment, AgentSettings settings)
    : environment_(std::move(environment)),
      settings_(std::move(settings)),
      eventReporter_(settings::eventSourceName, *environment_.eventLog),
      server_(std::move(environment_.channel)) {
    registerProviders(server_, environment_.driveServices);
}

CAgentApp::~CAgentApp() {
    poller_.reset();
    mainFrame_.reset();
    removeTraceSink<char16_t>(fileSink_);
    removeTraceSink<char16_t>(debugSink_);
    removeEventSink<char16_t>(eventReporter_);
}

bool CAgentApp::initInstance(const CAgentCommandLineInfo& commandLine) {
    traceThreshold = settings_.debugLevel;

    if (environment_.privateDirectory) {
        singleInstance_ =
            std::make_unique<SingleInstance>(qtText(*environment_.privateDirectory + u"/" + environment_.instanceName));
        if (!singleInstance_->acquire()) return false;
    }

    mainFrame_ =
        std::make_unique<CMainFrame>(settings_, environment_.registry, *environment_.session,
                                     fileNameOf(environment_.executablePath), [this](bool on) { setFileLogging(on); });
    if (singleInstance_)
        QObject::connect(singleInstance_.get(), &SingleInstance::activated, mainFrame_.get(), &CMainFrame::activate);
    QObject::connect(mainFrame_.get(), &CMainFrame::quitRequested, qApp, [] { QCoreApplication::exit(0); });
    QObject::connect(mainFrame_.get(), &CMainFrame::aboutRequested, mainFrame_.get(), [this] { showAbout(); });

    {
        CRegistryKey key(environment_.registry);
        if (key.create(qv::platform::RootKey::LocalMachine, settings::eventSourceKey)) {
            key[settings::eventMessageFile].writeString(environment_.executablePath);
            key[settings::typesSupported].writeDword(settings::allEventTypes);
        }
    }

    // The log file lives in the user's private directory, never in the shared /tmp.
    if (environment_.privateDirectory)
        fileSink_.setPath(*environment_.privateDirectory + u"/" + std::u16string(strings::logFileName));

    if (commandLine.log) addTraceSink<char16_t>(debugSink_);
    traceShowTime = true;
    traceShowElapsed = true;
    addEventSink<char16_t>(eventReporter_);

    if (const auto user = environment_.session->userName(); user && !user->empty()) setTraceTag(user->c_str());

    mainFrame_->create();
    setFileLogging(commandLine.logToFile || settings_.logToFile);

    if (environment_.isTerminalServer()) {
        onTerminalServer_ = true;
    } else {
        reportEvent(Error, events::notTerminalServer);
        traceAt(Error, u"This is not a terminal server");
    }

    if (commandLine.show || settings_.visible) mainFrame_->show();

    if (!server_.createChannel()) {
        traceAt(Error, u"Failed to create server channel");
        reportEvent(Error, events::channelCreateFailed);
        return true;  // nothing to poll: the channel is not open
    }
    trace(u"Created server channel");
    if (!server_.initialiseChannel()) {
        traceAt(Error, u"Failed to initialise channel");
        reportEvent(Error, events::channelInitFailed);
    }
    if (onTerminalServer_) {
        poller_ = std::make_unique<ChannelPoller>([this] { server_.process(); });
        poller_->start();
    }
    return true;
}

void CAgentApp::setFileLogging(bool on) {
    removeTraceSink<char16_t>(fileSink_);
    if (on) {
        traceAt(Information, u"Logging to %s", toUtf16(fileSink_.path()));
        addTraceSink<char16_t>(fileSink_);
    }
}

void CAgentApp::showAbout() {
    CAboutBox about(mainFrame_->isVisible() ? mainFrame_.get() : nullptr);
    about.exec();
}

}  // namespace qv::dm
