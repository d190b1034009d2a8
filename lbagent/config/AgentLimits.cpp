#include "lbagent/config/AgentLimits.h"

#include "lbagent/config/ServiceConfig.h"
#include "lbagent/config/ServiceKey.h"
#include "support/trace/TraceLog.h"

namespace qv {

namespace {

// The positive number a value holds; nothing when it is missing or holds none.
std::optional<int> positiveNumber(const CServiceKey& key, const char* name) {
    const auto text = key.exists(name) ? key.readString(name) : std::nullopt;
    if (!text) return std::nullopt;
    const int number = ServiceConfig::parseNumber(*text);
    return number > 0 ? std::optional<int>(number) : std::nullopt;
}

AccessList accessList(const CServiceKey& key, const char* name) {
    const auto text = key.exists(name) ? key.readString(name) : std::nullopt;
    std::vector<std::string> rejected;
    AccessList list = AccessList::parse(text.value_or(""), rejected);
    for (const std::string& entry : rejected) traceAt(Error, "Entry %s of \"%s\" is not an address", entry, name);
    return list;
}

}  // namespace

AgentLimits AgentLimits::read(const std::string& serviceName, platform::Registry& registry) {
    const CServiceKey key(serviceName, registry);
    AgentLimits limits;
    if (const auto n = positiveNumber(key, "idletimeout")) limits.idleTimeout = std::chrono::seconds(*n);
    if (const auto n = positiveNumber(key, "firstbytetimeout")) limits.firstByteTimeout = std::chrono::seconds(*n);
    if (const auto n = positiveNumber(key, "maxconnections")) limits.maxConnections = static_cast<std::size_t>(*n);
    if (const auto n = positiveNumber(key, "maxperaddress")) limits.maxPerAddress = static_cast<std::size_t>(*n);
    if (const auto n = positiveNumber(key, "maxnotifiers")) limits.maxNotifiers = static_cast<std::size_t>(*n);
    if (const auto n = positiveNumber(key, "maxqueryparameters"))
        limits.maxQueryParameters = static_cast<std::size_t>(*n);
    limits.allow = accessList(key, "allow");
    limits.allowGet = accessList(key, "allowget");
    return limits;
}

}  // namespace qv
