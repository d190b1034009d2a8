#pragma once
// The desktop sessions of this server, for the sessions request: each one's
// user, whether a client is connected to it, and since when.

#include <memory>
#include <optional>
#include <vector>

#include "lbagent/sessions/UserSession.h"

namespace qv::platform {

class SessionList {
public:
    virtual ~SessionList() = default;
    // Every session with a user; nothing when the source cannot be read.
    virtual std::optional<std::vector<UserSession>> list() = 0;
};

// The machine's own sessions.
std::unique_ptr<SessionList> makeSystemSessionList();

}  // namespace qv::platform
