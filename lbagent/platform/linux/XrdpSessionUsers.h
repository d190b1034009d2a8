#pragma once
// The users of xrdp's desktop sessions under a /proc directory, for the
// sessions request.
//
// Each session is one root process of xrdp-sesman's (XrdpSessions, shared
// with the session count: xrdp 0.9's xrdp-sesman child, 0.10's
// xrdp-sesexec); the
// processes it starts for the session (X server, channel server, window
// manager) run as the session's user, and the X server's command line names
// the session's display, :N. A client is connected while xrdp holds a
// connection to the session: then the socket table (net/unix) lists a
// connected socket bound to the session's display or channel-server socket,
// "xrdp_display_N" or "xrdp_chansrv_socket_N" in a folder under /run/xrdp
// (0.9: /run/xrdp or its sockdir; 0.10: sockdir/UID; the accepted end of a connection carries the listening socket's
// path). The table is readable by every user, unlike the processes' descriptors.
//
// The process table says when a session started, not when its client came
// or went: a session seen for the first time is taken to be in its state
// since it started; a change of state seen later dates from the reading that
// saw it.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lbagent/platform/linux/XrdpSessions.h"
#include "lbagent/sessions/UserSession.h"
#include "support/platform/Clock.h"

namespace qv::platform {

class XrdpSessionUsers {
public:
    // The name of a user id; nothing for an id without one.
    using UserName = std::function<std::optional<std::string>(uid_t)>;

    // ticksPerSecond: the unit of a process's start time (sysconf(_SC_CLK_TCK)).
    // sessions: the reader of xrdp's sessions under the same proc.
    XrdpSessionUsers(const std::filesystem::path& proc, std::shared_ptr<XrdpSessions> sessions, UserName userName,
                     const Clock& clock, long ticksPerSecond);

    // The sessions whose user is known, ordered by their processes; nothing
    // when no xrdp-sesman daemon runs.
    std::optional<std::vector<UserSession>> list();

private:
    struct Seen {
        bool connected;
        std::int64_t since;
    };

    const std::filesystem::path proc_;
    std::shared_ptr<XrdpSessions> sessions_;
    UserName userName_;
    const Clock& clock_;
    long ticksPerSecond_;
    std::map<pid_t, Seen> seen_;  // the sessions of the last reading
};

}  // namespace qv::platform
