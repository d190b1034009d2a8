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
#include "support/platform/Registry.h"
#include "support/trace/TraceSink.h"

class QAction;
class QPlainTextEdit;

namespace qv::dm {

class CMainFrame : public QMainWindow, public TraceSink<char16_t> {
    Q_OBJECT

public:
    // The command ids of the menu items.
    enum Command : int {
        Exit = 0xE141,
        Copy = 0xE122,
        Clear = 0xE121,
        SelectAll = 0xE12A,
        Errors = 0x8003,
        Warnings = 0x8004,
        Information = 0x8005,
        StartVisible = 0x8006,
        LogToFile = 0x8007,
        About = 0xE140,
    };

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
    bool firstTickPending() const { return firstTickPending_; }
    WTSServer& sessionMonitor() { return sessionMonitor_; }

signals:
    // The program should end: the user closed the window, or only system processes are left.
    void quitRequested();
    void aboutRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    QAction* addCommand(QMenu* menu, Command command, const QString& text);
    void setDebugLevel(std::uint32_t level);
    void updateMarks();
    void onSessionTimer();
    void fillSystemProcesses();

    qv::platform::Registry& registry_;
    std::u16string ownFileName_;
    std::function<void(bool)> setFileLogging_;
    QPlainTextEdit* logView_ = nullptr;
    std::map<Command, QAction*> actions_;
    QTimer sessionTimer_;
    bool firstTickPending_ = false;
    // The window's copy: the menu marks show it and saving stores it.
    AgentSettings settings_;
    bool traceSinkRegistered_ = false;
    WTSServer sessionMonitor_;
};

}  // namespace qv::dm
