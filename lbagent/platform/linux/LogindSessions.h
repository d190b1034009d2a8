#pragma once
// The users of logind's open user sessions, from its session files in a
// run/systemd/sessions directory, for the sessions request where xrdp does
// not run. logind knows no disconnected session: each open one counts as
// connected since it began (its REALTIME, in microseconds since 1970).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lbagent/sessions/UserSession.h"

namespace qv::platform {

class LogindSessions {
public:
    explicit LogindSessions(const std::filesystem::path& directory);

    // The sessions ordered by their files' names; nothing when the directory
    // cannot be listed.
    std::optional<std::vector<UserSession>> list() const;

    // The value of a "KEY=value" line of a session file; empty when there is none.
    static std::string_view fieldOf(std::string_view text, std::string_view key);

private:
    const std::string directory_;
};

}  // namespace qv::platform
