/*
 * Fills a settings struct that starts out with its defaults from the registry, and writes three of
 * its values back. The distrust check runs before the key is opened, so a key that fails it
 * contributes no value and the caller gets the defaults together with the reason.
 */
#include "driveagent/app/Settings.h"

#include "support/registry/RegistryKey.h"

namespace qv::dm {

namespace {

// The registry keeps durations as DWORD milliseconds.
void readMilliseconds(const CRegistryValue& value, std::chrono::milliseconds& target) {
    // Seeded with the current target, so a read that leaves ms alone keeps the default: 3000 goes
    // in and 3000 comes back.
    auto ms = static_cast<std::uint32_t>(target.count());
    value.readDword(ms);
    target = std::chrono::milliseconds(ms);
}

}  // namespace

AgentSettings readAgentSettings(qv::platform::Registry& registry) {
    AgentSettings settings;
    settings.distrusted = registry.distrust(qv::platform::RootKey::LocalMachine, settings::keyPath());
    if (settings.distrusted) return settings;
    CRegistryKey key(registry);
    if (!key.open(qv::platform::RootKey::LocalMachine, settings::keyPath(), true)) return settings;
    key[settings::debug].readDword(settings.debugLevel);
    key[settings::visible].readBool(settings.visible);
    key[settings::logToFile].readBool(settings.logToFile);
    readMilliseconds(key[settings::initialTimeout], settings.initialTimeout);
    readMilliseconds(key[settings::subsequentTimeout], settings.subsequentTimeout);
    key[settings::systemProcesses].readString(settings.systemProcesses);
    key[settings::logoffApplicationSessions].readBool(settings.logoffApplicationSessions);
    return settings;
}

void saveAgentSettings(qv::platform::Registry& registry, const AgentSettings& settings) {
    CRegistryKey key(registry);
    if (!key.create(qv::platform::RootKey::LocalMachine, settings::keyPath())) return;
    // The timeouts, the process list and the logoff switch are not written, so saving leaves them
    // as they are.
    key[settings::debug].writeDword(settings.debugLevel);
    key[settings::visible].writeBool(settings.visible);
    key[settings::logToFile].writeBool(settings.logToFile);
}

}  // namespace qv::dm
