#pragma once
// The operating-system services the load-balancing agent's central object
// works with: its event loop, the registry, the performance counters, the
// clock, the machine's facts, the terminal-server check, the lookup of host
// names, the hosts file and the list of sessions.

#include <asio/io_context.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>

#include "lbagent/platform/HostsFilePath.h"
#include "lbagent/platform/NameLookup.h"
#include "lbagent/platform/PerformanceCounters.h"
#include "lbagent/platform/SessionList.h"
#include "lbagent/platform/SystemInfo.h"
#include "lbagent/resolver/HostResolver.h"
#include "support/platform/Clock.h"
#include "support/platform/Registry.h"

namespace qv {

struct AgentPlatform {
    asio::io_context& loop;
    platform::Registry& registry;
    platform::PerformanceCounters& counters;
    const platform::Clock& clock;
    std::function<platform::SystemInfo()> systemInfo;
    std::function<bool()> isTerminalServer;
    // The process's descriptor limit, 0 when there is none.
    std::size_t descriptorLimit = 0;
    HostResolver::Lookup lookUpHost = platform::lookUpHost;
    std::filesystem::path hostsFile = platform::hostsFilePath();
    // The source of the sessions request; without one it is answered with an error.
    platform::SessionList* sessions = nullptr;
};

}  // namespace qv
