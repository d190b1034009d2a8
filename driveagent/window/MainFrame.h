#pragma once
// The agent's only top-level window, titled "qvatdm": a read-only log view that
// shows every trace line, menus to copy and clear it and to change the stored
// trace settings, and, in an application session, the timer that lets the
// session monitor end the agent once only system processes are left.

#include <QMainWindow>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "driveagent/app/Settings.h"
#include "driveagent/session/WTSServer.h"
#include "driveagent/window/FrameMenu.h"
#include "driveagent/window/SessionCheck.h"
#include "support/platform/Registry.h"
#include "support/trace/TraceSink.h"

class QAction;
class QPlainTextEdit;

namespace qv::dm {

// The Qt window of Linux; the menus, the Debug commands and the session
// checks are FrameMenu's and SessionCheck's, shared with the Win32 window.
class CMainFrame : public QMainWindow, public TraceSink<char16_t>, public MenuCommands {
    Q_OBJECT

public:
    // settings as read at start-up; the menu stores its changes in registry.
    // setFileLogging is the application's switch of the log file.
    CMainFrame(AgentSettings settings, qv::platform::Registry& registry, platform::SessionPlatform& session,
               std::u16string ownFileName, std::function<void(bool)> setFileLogging);
    ~CMainFrame() override;

    // Builds the view, becomes a trace sink, starts the session timer in an
    // application session and fills the system process list.
    void create();

    void write(std::u16string_view text) override;
    void writeLine(std::u16string_view text) override;

    // The answer to a second agent's activation message.
    void activate();

    QAction* action(Command command) const { return actions_.at(command); }
    QPlainTextEdit* logView() const { return logView_; }
    const QTimer& sessionTimer() const { return sessionTimer_; }
    bool firstTickPending() const { return sessionCheck_.firstTickPending(); }
    WTSServer& sessionMonitor() { return sessionCheck_.monitor(); }

signals:
    // The program should end: the user closed the window, or only system processes are left.
    void quitRequested();
    void aboutRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void runDebugCommand(Command command);
    void updateMarks();
    void onSessionTimer();

    std::u16string ownFileName_;
    QPlainTextEdit* logView_ = nullptr;
    std::map<Command, QAction*> actions_;
    QTimer sessionTimer_;
    // The window's copy of the settings: the menu marks show it and saving stores it.
    DebugMenu debugMenu_;
    bool traceSinkRegistered_ = false;
    SessionCheck sessionCheck_;
};

}  // namespace qv::dm
