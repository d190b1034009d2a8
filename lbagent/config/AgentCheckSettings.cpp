/*
 * Reads the agent check's port and session cap from the service key, falling back to 0, which
 * switches either off.
 */
#include "lbagent/config/AgentCheckSettings.h"

#include <algorithm>

#include "lbagent/config/ServiceConfig.h"
#include "lbagent/config/ServiceKey.h"
#include "support/trace/TraceLog.h"

namespace qv {

namespace {

int storedNumber(const CServiceKey& key, const char* name) {
    // Missing, unreadable and digitless values all come out as 0.
    const auto text = key.exists(name) ? key.readString(name) : std::nullopt;
    return text ? ServiceConfig::parseNumber(*text) : 0;
}

}  // namespace

AgentCheckSettings AgentCheckSettings::read(const std::string& serviceName, platform::Registry& registry) {
    const CServiceKey key(serviceName, registry);
    AgentCheckSettings settings;
    const int port = storedNumber(key, "agentport");
    if (port >= 1 && port <= 65535) {
        settings.port = port;
    } else if (port != 0) {
        // 70000 or -1 lands here; a stored 0 passes silently as closed.
        traceAt(Error, "The agent port %d is not a port; the agent check stays closed", port);
    }
    // A negative cap becomes 0, no cap.
    settings.maxSessions = std::max(0, storedNumber(key, "maxsessions"));
    return settings;
}

}  // namespace qv
