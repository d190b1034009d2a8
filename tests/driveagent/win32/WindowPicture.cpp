// Shows the Win32 main window with its Debug menu open, for the picture in
// docs/ taken under Wine and Xvfb (docs/make-win32-window-picture.sh).
//   driveagent_window_picture MS    keeps window and menu on the screen for MS ms

#include <windows.h>

#include <cstdlib>

#include "driveagent/app/win32/FrameWindow.h"
#include "support/trace/TraceLog.h"
#include "tests/driveagent/fakes/FakeSessionPlatform.h"

namespace {

void press(WORD key) {
    INPUT input[2] = {};
    input[0].type = input[1].type = INPUT_KEYBOARD;
    input[0].ki.wVk = input[1].ki.wVk = key;
    input[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ::SendInput(2, input, sizeof(INPUT));
}

// Alt enters the menu bar on File; two steps right is Debug; down opens it.
void CALLBACK openDebugMenu(HWND, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(nullptr, timer);
    for (const WORD key : {WORD{VK_MENU}, WORD{VK_RIGHT}, WORD{VK_RIGHT}, WORD{VK_DOWN}}) press(key);
}

void CALLBACK quit(HWND, UINT, UINT_PTR, DWORD) { ::PostQuitMessage(0); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    qv::dm::test::FakeSessionPlatform session;
    qv::traceThreshold = qv::Information;
    qv::traceShowTime = true;
    qv::traceShowElapsed = true;
    qv::setTraceTag(u"alice");
    qv::dm::AgentSettings settings;  // as the menu shows them: Information, Log to file
    settings.debugLevel = 3;
    settings.logToFile = true;
    qv::dm::FrameWindow frame({settings, qv::platform::systemRegistry(), session, u"qvdmp.exe", [](bool) {}},
                              ::GetModuleHandleW(nullptr), 0, [] {});
    if (!frame.create()) return 1;
    for (const char16_t* line :
         {u"Created server channel", u"QVDMServer::process waiting for the init reply",
          u"QVDMServer:process got init reply version 1.0", u"QVDMServer::process messagecode 0 deviceid 1",
          u"AddDevice", u"Device name H:", u"Display name Home on fileserver", u"URI smb://fileserver/home",
          u"Found service provider", u"Added device"})
        qv::trace(line);
    ::SetWindowPos(frame.handle(), nullptr, 0, 0, 640, 400, SWP_NOZORDER);
    frame.show();
    ::SetForegroundWindow(frame.handle());
    ::SetTimer(nullptr, 0, 700, openDebugMenu);
    ::SetTimer(nullptr, 0, static_cast<UINT>(std::atoi(argv[1])), quit);
    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
