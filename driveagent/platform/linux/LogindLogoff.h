#pragma once
// Logs a systemd-logind session off: runs loginctl terminate-session with the
// id as its own argument (no shell), without waiting for it to finish.

#include <string_view>

namespace qv::dm::platform::linux_ {

inline constexpr char loginctlPath[] = "/usr/bin/loginctl";

// False when the id is not a valid session id or the program cannot be started.
bool terminateSession(std::string_view sessionId, const char* program = loginctlPath);

}  // namespace qv::dm::platform::linux_
