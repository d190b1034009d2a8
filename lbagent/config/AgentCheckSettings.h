#pragma once
// The agent-check port for load balancers such as HAProxy, and the session
// cap its weight counts with, read once from the service key when the
// collector is built. Neither is written back.

#include <string>

#include "support/platform/Registry.h"

namespace qv {

struct AgentCheckSettings {
    // "agentport": the TCP port of the agent check; 0 (or missing) leaves it closed.
    int port = 0;
    // "maxsessions": sessions at which the agent check drains the server; 0 (or missing) sets no cap.
    int maxSessions = 0;

    // A port outside 1 to 65535 is traced (level 1) and leaves the port closed.
    static AgentCheckSettings read(const std::string& serviceName, platform::Registry& registry);
};

}  // namespace qv
