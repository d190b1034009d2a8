#pragma once
// The agent's main window on Windows: a plain Win32 frame window titled
// "qvatdm" with the menus of FrameMenu, a read-only EDIT control of a fixed
// pitch font as the log view (a trace sink), and in an application session
// the session timer (timer id 1) whose expiries SessionCheck decides. The
// registered activation message shows it in its normal state.

#include <windows.h>

#include <functional>
#include <string>

#include "driveagent/app/AgentUi.h"
#include "driveagent/window/FrameMenu.h"
#include "driveagent/window/SessionCheck.h"
#include "support/trace/TraceSink.h"

namespace qv::dm {

class FrameWindow : public TraceSink<char16_t>, public MenuCommands {
public:
    // onAbout shows the About box; activationMessage is the registered "qvatdm".
    FrameWindow(FrameParts parts, HINSTANCE instance, UINT activationMessage, std::function<void()> onAbout);
    ~FrameWindow() override;
    FrameWindow(const FrameWindow&) = delete;
    FrameWindow& operator=(const FrameWindow&) = delete;

    // Creates the window hidden; false when that fails.
    bool create();
    void show();

    void write(std::u16string_view text) override;
    void writeLine(std::u16string_view text) override;

    HWND handle() const { return window_; }
    HWND logView() const { return logView_; }
    // The keyboard shortcuts: Ctrl+A, Ctrl+C and Ctrl+Insert.
    HACCEL accelerators() const { return accelerators_; }
    bool firstTickPending() const { return sessionCheck_.firstTickPending(); }
    WTSServer& sessionMonitor() { return sessionCheck_.monitor(); }

private:
    static LRESULT CALLBACK dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    bool onCreate();
    void onCommand(Command command);
    void onSessionTimer();
    void updateMenu(HMENU popup);

    std::u16string ownFileName_;
    HINSTANCE instance_;
    UINT activationMessage_;
    std::function<void()> onAbout_;
    DebugMenu debugMenu_;
    SessionCheck sessionCheck_;
    HWND window_ = nullptr;
    HWND logView_ = nullptr;
    HFONT logFont_ = nullptr;
    HACCEL accelerators_ = nullptr;
    UINT_PTR timerId_ = 0;
    bool traceSinkRegistered_ = false;
};

}  // namespace qv::dm
