/*
 * Turns one state word from the command line into a change of a single registry value in the
 * service's key, and gives back an exit status. The word is matched before the registry is
 * touched, so an unknown word changes nothing. After that one branch deletes the value and the
 * other writes it, and both pass registry errors to fail(), which prints them and supplies the
 * status.
 */
#include "lbagent/service/AgentStateCommand.h"

#include "lbagent/config/ServiceKey.h"
#include "lbagent/service/ServiceIdentity.h"
#include "support/format/Format.h"
#include "support/text/AsciiCase.h"

namespace qv {

namespace {

constexpr const char* stateValue = "agentstate";

}  // namespace

AgentStateCommand::AgentStateCommand(platform::Registry& registry, Print error)
    : registry_(registry), error_(std::move(error)) {}

// Case is ignored: "DRAIN" gives "drain", while "drained" or an empty word gives the empty string,
// which run() takes as no state.
std::string AgentStateCommand::stateWord(std::string_view word) {
    const std::string lower = asciiLower(word);
    return lower == "drain" || lower == "ready" || lower == "maint" ? lower : std::string();
}

int AgentStateCommand::fail(const std::string& what, platform::RegError error) const {
    error_(format("qvalbservice: %s (error %d)\n", what, static_cast<int>(error)));
    return failed;
}

int AgentStateCommand::run(std::string_view word) {
    const std::string state = stateWord(word);
    if (state.empty()) {
        error_(format("qvalbservice: \"%s\" is no state: drain, ready or maint\n", std::string(word)));
        return notAState;
    }
    const std::string path = std::string(CServiceKey::servicesPath) + service::serviceName;
    if (state == "ready") {
        // The key is opened, not created: a key that does not exist holds no value to delete, so
        // ErrorFileNotFound counts as done.
        const auto opened = registry_.openKey(platform::RootKey::LocalMachine, path, platform::KeyAccess::All);
        if (!opened)
            return opened.error() == platform::ErrorFileNotFound
                       ? done
                       : fail("cannot open the service's key", opened.error());
        // An absent value is the result wanted, so a second ready in a row also returns 0.
        const platform::RegError rc = (*opened)->deleteValue(stateValue);
        return rc == platform::ErrorSuccess || rc == platform::ErrorFileNotFound
                   ? done
                   : fail("cannot take \"agentstate\" out of the service's key", rc);
    }
    const auto created = registry_.createKey(platform::RootKey::LocalMachine, path);
    if (!created) return fail("cannot open the service's key", created.error());
    const platform::RegError rc = (*created)->setValue(stateValue, platform::RegSz, platform::regSzBytes(state));
    return rc == platform::ErrorSuccess ? done : fail("cannot write \"agentstate\" in the service's key", rc);
}

}  // namespace qv
