#pragma once
// The desktop sessions of xrdp, read from the process table under a /proc
// directory.
//
// xrdp-sesman runs as a root daemon and forks one root child for each session
// it starts: xrdp 0.9's child is still named xrdp-sesman, xrdp 0.10's execs
// xrdp-sesexec. That child starts the session's X server, channel server and
// window manager as the user: it lives as long as the session does, with a
// client connected or not, and goes at logout. So the sessions are the root
// xrdp-sesman or xrdp-sesexec processes whose parent is a root xrdp-sesman
// daemon and which have children of their own. Root ownership (all four uids
// of the status file) keeps another local user from adding one: a process of
// theirs may take the name, or run a set-uid program under it, but cannot be
// root through and through. Having children leaves out the daemon's
// short-lived forks between fork and exec (a reconnection script, a session
// not yet started) and a sesexec still authenticating its user.
//
// While a daemon found stays, a count reads its children and a few files of
// each. Without one, xrdp's folder /run/xrdp (the daemon makes its socket
// folder in it) is looked for once a minute, and where it is there the whole
// table is scanned then; in between, where it was there, the daemon's pid
// file is checked at each count as a process is. A machine without xrdp pays
// one stat a minute for asking; xrdp started there is found within a minute.
//
// The socket folder /run/xrdp/sockdir and the X sockets would be cheaper to
// list, but every user may write to both.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/platform/Clock.h"

namespace qv::platform {

class XrdpSessions {
public:
    // xrdpFolder: /run/xrdp, where the daemon keeps its pid file and sockets.
    XrdpSessions(const std::filesystem::path& proc, const std::filesystem::path& xrdpFolder, const Clock& clock);

    // The number of sessions; nothing when no xrdp-sesman daemon runs (or the
    // process table cannot be listed).
    std::optional<std::int64_t> count();
    // The sessions' root processes, one for each session; nothing as for count().
    std::optional<std::vector<pid_t>> sessions();

    // The pids listed in a process's children file (of its main thread), in
    // the process table open as procFd.
    static std::vector<pid_t> childrenOf(int procFd, pid_t pid);

private:
    // Whether the whole table is to be scanned now: a minute since the last
    // time this was asked, where xrdp's folder is there (folderSeen_).
    bool scanDue();

    const std::string proc_;
    const std::string xrdpFolder_;
    const std::string pidFile_;
    const Clock& clock_;
    std::vector<pid_t> daemons_;
    std::optional<std::uint32_t> scannedAt_;  // the tick count of the last scan of the table
    bool folderSeen_ = false;                 // whether xrdp's folder was there then
};

// The machine's own xrdp sessions under /proc, one reader for the session
// count and the sessions request, so the daemon is looked for once.
std::shared_ptr<XrdpSessions> systemXrdpSessions();

}  // namespace qv::platform
