#pragma once
// The session monitor: tells an application session (one started with an
// initial program) from a desktop session, and whether anything is left in
// the session beyond the system processes and off-screen helpers, so that the
// agent can end itself and log the session off.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "driveagent/session/SessionPlatform.h"

namespace qv::dm {

class WTSServer {
public:
    // Names are stored lower-cased and cut to this many characters.
    static constexpr std::size_t maxStoredName = 15;

    // Enters the built-in system process names.
    explicit WTSServer(platform::SessionPlatform& platform);
    WTSServer(const WTSServer&) = delete;
    WTSServer& operator=(const WTSServer&) = delete;

    // False when the session has an initial program or the query fails.
    bool isDesktopSession();
    void addSystemProcess(std::u16string_view name);
    // A visible top-level window with neither its top-left nor its bottom-right corner on the screen.
    bool hasWindowOutsideScreen();
    // A process of the agent's own session whose name is not a system process;
    // true as well when the processes cannot be listed.
    bool hasUserProcess();
    void logoffSession();

    const std::set<std::u16string>& systemProcesses() const { return systemProcesses_; }

private:
    platform::SessionPlatform& platform_;
    std::set<std::u16string> systemProcesses_;
};

// ASCII letters lower-cased; the rest kept as it is.
std::u16string lowerCase(std::u16string_view text);

}  // namespace qv::dm
