// The session platform of a Linux terminal server: processes and login
// sessions from /proc, windows from the X display, logging off through
// systemd-logind, the user from the password database.
//
// The initial program: xrdp hands a client's "alternate shell" to the session
// either by running it in place of startwm.sh (nothing tells the session
// afterwards) or, with PassShellAsEnv=XRDP_ALTERNATE_SHELL in sesman.ini, in
// that environment variable while startwm.sh starts the session. The agent
// reads QUORVANE_INITIAL_PROGRAM when a launcher sets it, else
// XRDP_ALTERNATE_SHELL.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "driveagent/platform/linux/LogindLogoff.h"
#include "driveagent/platform/linux/ProcSessions.h"
#include "driveagent/platform/linux/X11WindowList.h"
#include "driveagent/session/SessionPlatform.h"
#include "support/text/Utf.h"

namespace qv::dm::platform {

namespace {

class LinuxSessionPlatform : public SessionPlatform {
public:
    std::optional<std::u16string> initialProgram() override {
        for (const char* name : {"QUORVANE_INITIAL_PROGRAM", "XRDP_ALTERNATE_SHELL"})
            if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return toUtf16(value);
        return std::u16string();
    }

    std::optional<std::u16string> userName() override {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
            return std::nullopt;
        return toUtf16(found->pw_name);
    }

    std::optional<std::string> ownSession() override { return proc_.ownSession(); }
    std::optional<std::vector<SessionProcess>> processes() override { return proc_.processes(); }
    ScreenRect screen() override { return windows_.screen(); }
    std::vector<TopLevelWindow> topLevelWindows() override { return windows_.topLevelWindows(); }

    void logoff() override {
        if (const auto session = proc_.ownSession()) linux_::terminateSession(*session);
    }

private:
    linux_::ProcSessions proc_;
    linux_::X11WindowList windows_;
};

}  // namespace

std::unique_ptr<SessionPlatform> systemSessionPlatform() { return std::make_unique<LinuxSessionPlatform>(); }

}  // namespace qv::dm::platform
