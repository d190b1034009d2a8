#pragma once
// What the session monitor asks of the system: the session's initial program,
// the processes of the server with their sessions, the visible top-level
// windows and the screen, logging the session off. WTSServer holds the rules;
// this seam only reports what is there.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::dm::platform {

// One running process: the login session it belongs to and its image name
// ("notepad.exe", "xterm"), not cut to any length.
struct SessionProcess {
    std::string session;
    std::u16string name;
};

// A rectangle in screen coordinates; right and bottom lie just outside it.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

struct TopLevelWindow {
    bool visible = false;
    ScreenRect rect;
};

class SessionPlatform {
public:
    virtual ~SessionPlatform() = default;

    // The program the session runs in place of a desktop, empty when none;
    // nullopt when it cannot be asked.
    virtual std::optional<std::u16string> initialProgram() = 0;
    // The name of the session's user; nullopt when it cannot be asked.
    virtual std::optional<std::u16string> userName() = 0;
    // The login session of this process; nullopt when it cannot be told.
    virtual std::optional<std::string> ownSession() = 0;
    // Every process of the server; nullopt when they cannot be listed.
    virtual std::optional<std::vector<SessionProcess>> processes() = 0;
    // The usable screen (full-screen work area) and the top-level windows.
    virtual ScreenRect screen() = 0;
    virtual std::vector<TopLevelWindow> topLevelWindows() = 0;
    // Asks for this session to be logged off; does not wait for it.
    virtual void logoff() = 0;
};

// The session the agent runs in on this machine.
std::unique_ptr<SessionPlatform> systemSessionPlatform();

}  // namespace qv::dm::platform
