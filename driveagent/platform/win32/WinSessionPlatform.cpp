// The session platform of a Windows terminal server: the session's initial
// program and user from WTSQuerySessionInformationW, the processes from
// WTSEnumerateProcessesW (their session is the terminal-server session id),
// the top-level windows from EnumWindows, logoff with WTSLogoffSession.

#include <windows.h>
#include <wtsapi32.h>

#include <string>

#include "driveagent/session/SessionPlatform.h"

namespace qv::dm::platform {

namespace {

// A null pointer gives an empty text, as a string view cannot be built from null.
std::u16string textOf(const wchar_t* text) {
    const std::wstring_view view(text != nullptr ? text : L"");
    return std::u16string(view.begin(), view.end());
}

// Nullopt means the query failed, while an empty text means the session has no such value. Callers
// can tell the two apart.
std::optional<std::u16string> sessionText(WTS_INFO_CLASS what) {
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!::WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, what, &buffer, &bytes))
        return std::nullopt;
    // The text is copied out before WTSFreeMemory releases the buffer it points into.
    std::u16string text = bytes != 0 ? textOf(buffer) : std::u16string();
    ::WTSFreeMemory(buffer);
    return text;
}

// Called by EnumWindows once for each top-level window; the second parameter carries the address
// of the vector that topLevelWindows passed in.
BOOL CALLBACK addWindow(HWND window, LPARAM windows) {
    TopLevelWindow found;
    found.visible = (::GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0;
    RECT rect{};
    // Hidden windows are listed too, but keep the default rectangle, as does a window whose
    // rectangle cannot be read.
    if (found.visible && ::GetWindowRect(window, &rect)) found.rect = {rect.left, rect.top, rect.right, rect.bottom};
    reinterpret_cast<std::vector<TopLevelWindow>*>(windows)->push_back(found);
    // TRUE keeps the enumeration going; FALSE would end it at this window.
    return TRUE;
}

class WinSessionPlatform : public SessionPlatform {
public:
    std::optional<std::u16string> initialProgram() override { return sessionText(WTSInitialProgram); }
    std::optional<std::u16string> userName() override { return sessionText(WTSUserName); }

    // Written as a decimal text in the same way as the session of each entry in processes(), so
    // the two can be compared directly: session 2 is "2" in both.
    std::optional<std::string> ownSession() override {
        DWORD session = 0;
        if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return std::nullopt;
        return std::to_string(session);
    }

    std::optional<std::vector<SessionProcess>> processes() override {
        WTS_PROCESS_INFOW* list = nullptr;
        DWORD count = 0;
        // Lists the processes of all sessions on this server, not just the own one. The 0 is a
        // reserved argument and the 1 the required version of the structure.
        if (!::WTSEnumerateProcessesW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count)) return std::nullopt;
        std::vector<SessionProcess> processes;
        processes.reserve(count);
        for (DWORD i = 0; i < count; ++i)
            processes.push_back({std::to_string(list[i].SessionId), textOf(list[i].pProcessName)});
        ::WTSFreeMemory(list);
        return processes;
    }

    ScreenRect screen() override {
        // These metrics give the client area of a full-screen window on the primary monitor, so
        // the caption and the taskbar are not counted.
        return {0, 0, ::GetSystemMetrics(SM_CXFULLSCREEN), ::GetSystemMetrics(SM_CYFULLSCREEN)};
    }

    std::vector<TopLevelWindow> topLevelWindows() override {
        std::vector<TopLevelWindow> windows;
        ::EnumWindows(addWindow, reinterpret_cast<LPARAM>(&windows));
        return windows;
    }

    // FALSE means the call does not wait: it returns while the logoff is still under way.
    void logoff() override { ::WTSLogoffSession(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, FALSE); }
};

}  // namespace

std::unique_ptr<SessionPlatform> systemSessionPlatform() { return std::make_unique<WinSessionPlatform>(); }

}  // namespace qv::dm::platform
