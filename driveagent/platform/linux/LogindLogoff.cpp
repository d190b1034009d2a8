/*
 * Starts a program with the arguments terminate-session and a session id that has passed
 * isValidSessionId, and reports whether the start succeeded.
 */
#include "driveagent/platform/linux/LogindLogoff.h"

#include <spawn.h>

#include <string>

#include "driveagent/platform/linux/ProcSessions.h"

extern char** environ;

namespace qv::dm::platform::linux_ {

bool terminateSession(std::string_view sessionId, const char* program) {
    if (!isValidSessionId(sessionId)) return false;
    // The argument array takes writable strings, which must live until posix_spawn returns.
    std::string name = "loginctl";
    std::string command = "terminate-session";
    std::string id(sessionId);
    char* argv[] = {name.data(), command.data(), id.data(), nullptr};
    pid_t pid = -1;
    return ::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0;
}

}  // namespace qv::dm::platform::linux_
