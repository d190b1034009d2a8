/*
 * Runs a Win32 frame whose client area is one EDIT control that shows the trace. Messages enter
 * through the static dispatch, which finds the object in the window's user data and passes them to
 * handle; from there they go to the menu, timer and creation methods. The object and its window
 * can end separately: WM_DESTROY releases the timer and the trace sink, WM_NCDESTROY clears
 * window_, and the destructor frees whatever is left. The log view exists only between onCreate
 * and WM_DESTROY, and write relies on logView_ being null outside that time.
 */
#include "driveagent/app/win32/FrameWindow.h"

#include "driveagent/window/LogViewLimit.h"
#include "resources/driveagent/DriveAgentStrings.h"
#include "support/platform/win32/WideText.h"
#include "support/trace/TraceLog.h"

namespace qv::dm {

namespace {

using qv::platform::win32::wide;

constexpr wchar_t className[] = L"QuorvaneVelgradeFrame";
constexpr UINT_PTR sessionTimerId = 1;
constexpr int logViewId = 0;

// Each popup belongs to the bar once appended, and the bar to the window it is given to, so
// destroying the window frees them all.
HMENU buildMenuBar() {
    HMENU bar = ::CreateMenu();
    for (const MenuPopup& popup : frameMenus()) {
        HMENU menu = ::CreatePopupMenu();
        for (const MenuItem& item : popup.items) {
            if (item.command == MenuCommands::Separator)
                ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            else
                ::AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(item.command), wide(item.text).c_str());
        }
        ::AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(menu), wide(popup.title).c_str());
    }
    return bar;
}

// The shortcuts carry the same command ids as the menu items, so both reach onCommand as
// WM_COMMAND.
HACCEL buildAccelerators() {
    ACCEL keys[] = {
        {FVIRTKEY | FCONTROL, 'A', static_cast<WORD>(MenuCommands::SelectAll)},
        {FVIRTKEY | FCONTROL, 'C', static_cast<WORD>(MenuCommands::Copy)},
        {FVIRTKEY | FCONTROL, VK_INSERT, static_cast<WORD>(MenuCommands::Copy)},
    };
    return ::CreateAcceleratorTableW(keys, static_cast<int>(std::size(keys)));
}

}  // namespace

FrameWindow::FrameWindow(FrameParts parts, HINSTANCE instance, UINT activationMessage, std::function<void()> onAbout)
    : ownFileName_(std::move(parts.ownFileName)),
      instance_(instance),
      activationMessage_(activationMessage),
      onAbout_(std::move(onAbout)),
      debugMenu_(parts.settings, parts.registry, std::move(parts.setFileLogging)),
      sessionCheck_(parts.session) {}

FrameWindow::~FrameWindow() {
    // DestroyWindow sends WM_DESTROY and WM_NCDESTROY before it returns, so handle still runs here
    // and needs the members intact.
    if (window_ != nullptr) ::DestroyWindow(window_);
    if (traceSinkRegistered_) removeTraceSink<char16_t>(*this);
    // The EDIT control uses the font without owning it, so the font goes only after the window.
    if (logFont_ != nullptr) ::DeleteObject(logFont_);
    if (accelerators_ != nullptr) ::DestroyAcceleratorTable(accelerators_);
}

bool FrameWindow::create() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &FrameWindow::dispatch;
    windowClass.hInstance = instance_;
    windowClass.lpszClassName = className;
    windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hIcon = ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    ::RegisterClassW(&windowClass);
    accelerators_ = buildAccelerators();
    // The last argument hands this object to dispatch, which sets window_ while the call is still
    // running. The local result serves only to tell success from failure.
    HWND window = ::CreateWindowExW(0, className, wide(strings::windowTitle).c_str(), WS_OVERLAPPEDWINDOW,
                                    CW_USEDEFAULT, CW_USEDEFAULT, 640, 400, nullptr, buildMenuBar(), instance_, this);
    return window != nullptr;
}

void FrameWindow::show() {
    ::ShowWindow(window_, SW_SHOW);
    ::UpdateWindow(window_);
}

LRESULT CALLBACK FrameWindow::dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE is the first message that carries the pointer passed to CreateWindowExW; from
    // here on the window can find its object.
    if (message == WM_NCCREATE) {
        auto* frame = static_cast<FrameWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        frame->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(frame));
    }
    auto* frame = reinterpret_cast<FrameWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // A few messages, such as WM_GETMINMAXINFO, come before WM_NCCREATE and have no object yet.
    if (frame == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    return frame->handle(message, wParam, lParam);
}

LRESULT FrameWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    // RegisterWindowMessageW gives 0 on failure, and 0 is also WM_NULL; without the second test
    // such a message would show the window.
    if (message == activationMessage_ && activationMessage_ != 0) {
        ::ShowWindow(window_, SW_SHOWNORMAL);
        return 0;
    }
    switch (message) {
        // Returning -1 makes CreateWindowExW fail, which create reports as false.
        case WM_CREATE: return onCreate() ? 0 : -1;
        case WM_SIZE:
            // A minimized window reports a client size of 0 by 0, which is not passed on to the
            // log view.
            if (wParam != SIZE_MINIMIZED && logView_ != nullptr)
                ::MoveWindow(logView_, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
            return 0;
        case WM_SETFOCUS:
            if (logView_ != nullptr) ::SetFocus(logView_);
            return 0;
        case WM_INITMENUPOPUP: updateMenu(reinterpret_cast<HMENU>(wParam)); return 0;
        case WM_COMMAND:
            // Notifications from the EDIT control carry its handle in lParam and are ignored here.
            if (lParam == 0) onCommand(static_cast<Command>(LOWORD(wParam)));  // a menu item or a shortcut
            return 0;
        case WM_TIMER: onSessionTimer(); break;
        case WM_DESTROY: {
            if (timerId_ != 0) ::KillTimer(window_, timerId_);
            timerId_ = 0;
            // Clearing the flag keeps the destructor from removing the sink a second time.
            if (traceSinkRegistered_) removeTraceSink<char16_t>(*this);
            traceSinkRegistered_ = false;
            // The child window is about to go; from now on write returns at once.
            logView_ = nullptr;
            ::PostQuitMessage(0);
            break;
        }
        case WM_NCDESTROY: {
            // The handle is copied because window_ is cleared before the default procedure gets
            // this last message. A null window_ tells the destructor that there is nothing left to
            // destroy.
            HWND window = window_;
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            window_ = nullptr;
            return ::DefWindowProcW(window, message, wParam, lParam);
        }
        default: break;
    }
    return ::DefWindowProcW(window_, message, wParam, lParam);
}

bool FrameWindow::onCreate() {
    RECT client{};
    ::GetClientRect(window_, &client);
    logView_ = ::CreateWindowExW(
        0, L"EDIT", L"",
        WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_READONLY,
        0, 0, client.right, client.bottom, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(logViewId)), instance_,
        nullptr);
    if (logView_ == nullptr) return false;
    LOGFONTW font{};
    font.lfPitchAndFamily = FIXED_PITCH;
    logFont_ = ::CreateFontIndirectW(&font);
    ::SendMessageW(logView_, WM_SETFONT, reinterpret_cast<WPARAM>(logFont_), TRUE);
    // No limit of the control's own: the view keeps the newest logViewLines lines (write).
    ::SendMessageW(logView_, EM_SETLIMITTEXT, 0, 0);

    // The sink is added once the view can take text and before the session check begins, so
    // whatever that traces is shown.
    addTraceSink<char16_t>(*this);
    traceSinkRegistered_ = true;
    // No interval means no timer: timerId_ stays 0 and the window runs without session checks.
    if (const auto firstInterval = sessionCheck_.begin(debugMenu_.settings(), ownFileName_))
        timerId_ = ::SetTimer(window_, sessionTimerId, static_cast<UINT>(firstInterval->count()), nullptr);
    return true;
}

void FrameWindow::onCommand(Command command) {
    switch (command) {
        // WM_DESTROY does the cleanup and posts the quit message, so nothing more is needed here.
        case Exit: ::DestroyWindow(window_); return;
        case Copy: ::SendMessageW(logView_, WM_COPY, 0, 0); return;
        case Clear: ::SetWindowTextW(logView_, L""); return;
        case SelectAll:
            ::SendMessageW(logView_, EM_SETSEL, 0, -1);
            ::SendMessageW(logView_, EM_SCROLLCARET, 0, 0);
            return;
        case About:
            if (onAbout_) onAbout_();
            return;
        default: debugMenu_.run(command); return;
    }
}

// The marks show the stored settings; Copy needs a selection.
void FrameWindow::updateMenu(HMENU popup) {
    // This runs for whichever popup is opening; a command that popup does not contain is not
    // found, and the call changes nothing.
    DWORD start = 0;
    DWORD end = 0;
    ::SendMessageW(logView_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    ::EnableMenuItem(popup, Copy, MF_BYCOMMAND | (start != end ? MF_ENABLED : MF_GRAYED));
    // The three level ids must form one range from Errors to Information: marking one clears the
    // mark of the others in it.
    for (const Command level : {Errors, Warnings, Information})
        if (debugMenu_.isChecked(level)) ::CheckMenuRadioItem(popup, Errors, Information, level, MF_BYCOMMAND);
    for (const Command toggle : {LogToFile, StartVisible})
        ::CheckMenuItem(popup, toggle, MF_BYCOMMAND | (debugMenu_.isChecked(toggle) ? MF_CHECKED : MF_UNCHECKED));
}

// The callback ends the program: it stops the timer and posts the quit message. Otherwise expire
// may return the next interval, which can differ from the first.
void FrameWindow::onSessionTimer() {
    const auto nextInterval = sessionCheck_.expire(debugMenu_.settings(), [this] {
        ::KillTimer(window_, timerId_);
        timerId_ = 0;
        ::PostQuitMessage(0);
    });
    // A timerId_ of 0 means the callback has just ended the session, so no new timer is started.
    if (nextInterval && timerId_ != 0) {
        ::KillTimer(window_, timerId_);
        timerId_ = ::SetTimer(window_, sessionTimerId, static_cast<UINT>(nextInterval->count()), nullptr);
    }
}

void FrameWindow::write(std::u16string_view text) {
    if (logView_ == nullptr) return;
    // The text goes to the end whatever the user has selected.
    ::SendMessageW(logView_, WM_SETREDRAW, FALSE, 0);
    // Past the bound and a tenth more (so that trimming is rare), the oldest lines go.
    const auto lines = ::SendMessageW(logView_, EM_GETLINECOUNT, 0, 0);
    // If logViewLines were 1000, nothing would be cut up to 1100 lines. At 1101, the cut is where
    // line index 101 starts, so the 101 oldest lines go and 1000 stay.
    if (lines > logViewLines + logViewLines / 10) {
        const auto cut = ::SendMessageW(logView_, EM_LINEINDEX, static_cast<WPARAM>(lines - logViewLines), 0);
        ::SendMessageW(logView_, EM_SETSEL, 0, cut);
        ::SendMessageW(logView_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    }
    // Measured after the trim, since the cut shortens the text and an earlier length would be out
    // of date.
    const int length = ::GetWindowTextLengthW(logView_);
    ::SendMessageW(logView_, EM_SETSEL, length, length);
    ::SendMessageW(logView_, EM_SCROLLCARET, 0, 0);
    ::SendMessageW(logView_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide(text).c_str()));
    ::SendMessageW(logView_, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(logView_, nullptr, TRUE);
}

void FrameWindow::writeLine(std::u16string_view text) {
    write(text);
    // The EDIT control breaks a line only at a carriage return followed by a line feed.
    write(u"\r\n");
}

}  // namespace qv::dm
