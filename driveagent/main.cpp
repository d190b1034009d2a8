// qvdmp: the drive-mapping agent of a terminal-server session. Builds the
// agent from the real pieces of the system and runs its event loop. Without a
// display it runs all the same, its window never shown.

#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "driveagent/app/AgentApp.h"
#include "driveagent/app/QtAgentUi.h"
#include "driveagent/app/QtDispatcher.h"
#include "driveagent/app/QtTimers.h"
#include "driveagent/app/Settings.h"
#include "driveagent/channel/ServerChannel.h"
#include "driveagent/platform/linux/BookmarkDriveList.h"
#include "driveagent/platform/linux/DrivePaths.h"
#include "driveagent/platform/linux/GioNetworkConnections.h"
#include "driveagent/platform/linux/RuntimePaths.h"
#include "driveagent/platform/linux/SmbUri.h"
#include "resources/driveagent/DriveAgentMessages.h"
#include "resources/driveagent/DriveAgentStrings.h"
#include "support/terminal/TerminalServer.h"
#include "support/text/Utf.h"

namespace {

bool hasDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return true;
    return false;
}

// Shares are mounted through GVfs and shown as links in the session's private
// drives folder and as bookmarks of the file manager.
qv::dm::DriveServices linuxDriveServices() {
    namespace lx = qv::dm::platform::linux_;
    qv::dm::DriveServices services;
    const auto drives = lx::drivesDirectory();
    const auto bookmarksFile = lx::bookmarksFilePath();
    if (!drives || !bookmarksFile) return services;
    auto bookmarks = std::make_unique<lx::BookmarkDriveList>(*bookmarksFile, *drives);
    services.dispatcher = std::make_unique<qv::dm::QtDispatcher>();
    services.connections = std::make_unique<lx::GioNetworkConnections>(*drives, bookmarks.get(),
                                                                       lx::configuredSmbPort(), *services.dispatcher);
    services.drives = std::move(bookmarks);
    services.timers = std::make_unique<qv::dm::QtTimers>();
    return services;
}

}  // namespace

int main(int argc, char** argv) {
    if (!hasDisplay()) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Q_INIT_RESOURCE(qvdmp);

    namespace lx = qv::dm::platform::linux_;
    const auto runtime = lx::runtimeDirectory();
    const std::uint32_t sessionId = lx::sessionIdFromEnvironment();

    // The log file and the single-instance files live in the user's private
    // directory, never in the shared /tmp.
    std::optional<std::u16string> logFile;
    QString instanceBase;
    if (runtime) {
        const std::u16string directory = qv::toUtf16(*runtime);
        logFile = directory + u"/" + std::u16string(qv::dm::strings::logFileName);
        instanceBase = QString::fromStdU16String(directory + u"/qvatdm-" + qv::toUtf16(std::to_string(sessionId)));
    }

    qv::platform::Registry& registry = qv::platform::systemRegistry();
    qv::dm::AgentSettings settings = qv::dm::readAgentSettings(registry);
    qv::dm::AgentEnvironment environment{
        registry,
        qv::platform::makeSystemEventLog(qv::driveAgentMessages()),
        qv::dm::platform::systemSessionPlatform(),
        std::make_unique<qv::dm::ServerChannel>(),
        QCoreApplication::applicationFilePath().toStdU16String(),
        logFile,
        [] { return qv::isTerminalServer(); },
        linuxDriveServices(),
        std::make_unique<qv::dm::QtAgentUi>(instanceBase),
    };
    qv::dm::CAgentApp agent(std::move(environment), std::move(settings));

    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    qv::dm::CAgentCommandLineInfo commandLine;
    commandLine.parse(arguments);
    if (!agent.initInstance(commandLine)) return 0;
    return QApplication::exec();
}
