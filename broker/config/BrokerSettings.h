#pragma once
// The broker's settings, from its command line (the systemd unit passes
// them from /etc/default/qvalb-broker):
//   --haproxy PATH     HAProxy's admin socket       /run/haproxy/admin.sock
//   --backend NAME     the backend of the farm      xrdp_farm
//   --map PATH         the map file HAProxy reads   /var/lib/qvalb-broker/users.map
//   --agent-port N     the agents' request port     3579
//   --interval S       seconds between rounds       2
//   --deadline MS      an agent's time to answer    1000
//   --grace S          a silent agent's users kept  300
//   --verbose          trace each round (level 3)

#include <chrono>
#include <string>
#include <vector>

#include "support/error/Expected.h"

namespace qv::broker {

struct BrokerSettings {
    std::string haproxySocket = "/run/haproxy/admin.sock";
    std::string backend = "xrdp_farm";
    std::string mapPath = "/var/lib/qvalb-broker/users.map";
    unsigned short agentPort = 3579;
    std::chrono::milliseconds interval{2000};
    std::chrono::milliseconds deadline{1000};
    std::chrono::seconds grace{300};
    bool verbose = false;

    // The settings the options give, the others at their defaults; why not
    // when an option is unknown or its value unusable.
    static Expected<BrokerSettings, std::string> parse(const std::vector<std::string>& options);
};

}  // namespace qv::broker
