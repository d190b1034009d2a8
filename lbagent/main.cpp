// qvalbservice: the load-balancing agent of a terminal server. Installs or
// removes itself as a service of the system's service manager (systemd, the
// Windows service control manager), runs under it, or runs in the foreground
// with -debug until Ctrl+C. -state drain|ready|maint sets what the agent
// check tells the balancer.

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lbagent/config/ServiceKey.h"
#include "lbagent/platform/ConsoleControl.h"
#include "lbagent/platform/KeyOwner.h"
#include "lbagent/platform/ServiceManager.h"
#include "lbagent/service/AgentService.h"
#include "lbagent/service/AgentStateCommand.h"
#include "lbagent/service/ServiceIdentity.h"
#include "resources/lbagent/LbAgentMessages.h"
#include "support/platform/EventLog.h"
#include "support/platform/Registry.h"

namespace {

void printError(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// -state WORD, checked before anything else is done, then written as the
// owner of the service's key.
int setState(int argc, char** argv) {
    if (argc != 3 || qv::AgentStateCommand::stateWord(argv[2]).empty()) {
        printError("usage: qvalbservice -state drain|ready|maint\n");
        return qv::AgentStateCommand::notAState;
    }
    const std::string key = std::string(qv::CServiceKey::servicesPath) + qv::service::serviceName;
    if (const auto refused = qv::platform::actAsKeyOwner(key)) {
        printError("qvalbservice: " + *refused + "\n");
        return qv::AgentStateCommand::failed;
    }
    return qv::AgentStateCommand(qv::platform::systemRegistry(), printError).run(argv[2]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::string_view(argv[1]) == "-state" || std::string_view(argv[1]) == "/state"))
        return setState(argc, argv);

    // Before any thread starts: the stop signals wait for the agent's loop.
    qv::platform::reserveStopSignals();

    const auto manager = qv::platform::makeSystemServiceManager();
    const auto eventLog = qv::platform::makeSystemEventLog(qv::lbAgentMessages());
    auto& registry = qv::platform::systemRegistry();
    qv::CServiceModule module(
        *manager, *eventLog, registry,
        [](const std::string& text) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        },
        [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });

    module.setService(qv::ServiceCreate(module, *eventLog, registry));
    const int result = module.main(std::vector<std::string>(argv, argv + argc));
    module.setService(nullptr);
    qv::ServiceDelete();
    return result;
}
