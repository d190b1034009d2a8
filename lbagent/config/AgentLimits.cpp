/*
 * Fills the agent's limits from the service key. Numbers and access lists fail in opposite ways:
 * an unusable number leaves the built-in default standing, while an unreadable list admits nobody.
 * Numbers go through CServiceKey, which hides why a read failed; lists go to the registry
 * directly, because a missing list and an unreadable one must be told apart.
 */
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
    // Text without leading digits, 0 and negative numbers all count as no number: "abc" and "-5"
    // keep the default, "20s" gives 20.
    const int number = ServiceConfig::parseNumber(*text);
    return number > 0 ? std::optional<int>(number) : std::nullopt;
}

Expected<platform::RegValue, platform::RegError> readValue(platform::Registry& registry, const CServiceKey& key,
                                                           const char* name) {
    // The error code is passed on, whether the key or the value failed; accessList() needs it.
    const auto open = registry.openKey(platform::RootKey::LocalMachine, key.path(), platform::KeyAccess::Read);
    if (!open) return Unexpected(open.error());
    return (*open)->readValue(name);
}

// A list is missing only when its key or value is: any other failure to read
// it, a settings file that cannot be parsed included, closes it.
AccessList accessList(platform::Registry& registry, const CServiceKey& key, const char* name) {
    const auto value = readValue(registry, key, name);
    // A list that is not given leaves "allowget" open to every peer and "allowadmin" without
    // effect, but "allow" still admits nobody.
    if (!value && value.error() == platform::ErrorFileNotFound) return {};
    if (!value || (value->type != platform::RegSz && value->type != platform::RegExpandSz)) {
        traceAt(Error, "\"%s\" cannot be read (%d): nobody is let in by it", name,
                static_cast<int>(value ? platform::ErrorInvalidData : value.error()));
        // Being given, this list closes "allowget", which a missing value would leave open.
        return AccessList::unreadable();
    }
    std::vector<std::string> rejected;
    AccessList list = AccessList::parse(platform::regSzUtf8(value->data), rejected);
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
    limits.allow = accessList(registry, key, "allow");
    limits.allowAdmin = accessList(registry, key, "allowadmin");
    limits.allowGet = accessList(registry, key, "allowget");
    return limits;
}

}  // namespace qv
