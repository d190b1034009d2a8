#pragma once
// The processes of a Linux machine and the login sessions they belong to, read
// from a /proc tree (the real one, or a fixture tree in tests).
//
//   session of a process   the logind session of its cgroup ("session-3.scope"
//                          gives "3"), else its audit session id
//                          (<pid>/sessionid), else none
//   name of a process      the file name of its executable (<pid>/exe), else
//                          its command name (<pid>/comm)

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driveagent/session/SessionPlatform.h"

namespace qv::dm::platform::linux_ {

class ProcSessions {
public:
    // ownPid names this process's entry under the root ("self" on a live system).
    explicit ProcSessions(std::string procRoot = "/proc", std::string ownPid = "self");

    std::optional<std::string> ownSession() const { return sessionOf(ownPid_); }
    std::optional<std::string> sessionOf(std::string_view pid) const;
    std::optional<std::u16string> processName(std::string_view pid) const;
    // Every process whose session and name can be read; nullopt when the root cannot be listed.
    std::optional<std::vector<SessionProcess>> processes() const;

private:
    std::string path(std::string_view pid, std::string_view file) const;

    std::string root_;
    std::string ownPid_;
};

// A logind session id: letters and digits only, at most 64 of them.
bool isValidSessionId(std::string_view id);

}  // namespace qv::dm::platform::linux_
