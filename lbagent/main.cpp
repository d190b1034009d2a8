// qvalbservice: the load-balancing agent of a terminal server. Installs or
// removes itself as a service of the system's service manager (systemd, the
// Windows service control manager), runs under it, or runs in the foreground
// with -debug until Ctrl+C.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "lbagent/platform/ConsoleControl.h"
#include "lbagent/platform/ServiceManager.h"
#include "lbagent/service/AgentService.h"
#include "resources/lbagent/LbAgentMessages.h"
#include "support/platform/EventLog.h"
#include "support/platform/Registry.h"

int main(int argc, char** argv) {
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
