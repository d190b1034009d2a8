#pragma once
// The desktop sessions of xrdp, read from the process table under a /proc
// directory.
//
// xrdp-sesman runs as a root daemon and forks one root child, still named
// xrdp-sesman, for each session it starts. That child waits for the session's
// X server, channel server and window manager, which it starts as the user:
// it lives as long as the session does, with a client connected or not, and
// goes at logout. So the sessions are the root xrdp-sesman processes whose
// parent is a root xrdp-sesman daemon and which have children of their own.
// Root ownership (all four uids of the status file) keeps another local user
// from adding one: a process of theirs may take the name, or run a set-uid
// program under it, but cannot be root through and through. Having children
// leaves out the daemon's short-lived forks between fork and exec (a
// reconnection script, a session not yet started).
//
// The whole table is scanned only to find the daemons; while they stay, a
// count reads their children and a few files of each.
//
// The socket folder /run/xrdp/sockdir and the X sockets would be cheaper to
// list, but every user may write to both.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::platform {

class XrdpSessions {
public:
    explicit XrdpSessions(const std::filesystem::path& proc);

    // The number of sessions; nothing when no xrdp-sesman daemon runs (or the
    // process table cannot be listed).
    std::optional<std::int64_t> count();

private:
    const std::string proc_;
    std::vector<pid_t> daemons_;  // found by the last scan of the table
};

}  // namespace qv::platform
