#pragma once
// The servers of one backend as HAProxy's runtime API lists them with
// `show servers state BACKEND`: a version line ("1"), a "# " line naming the
// columns, then one line per server.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/error/Expected.h"

namespace qv::broker {

struct HaproxyServer {
    std::string name;
    int id = 0;
    std::string address;
    int operationalState = 0;  // srv_op_state: 0 stopped, 1 starting, 2 running, 3 stopping
    unsigned adminState = 0;   // srv_admin_state: the bits below
    int weight = 0;            // srv_uweight, the weight in force

    static constexpr unsigned forcedMaintenance = 0x01;
    static constexpr unsigned inheritedMaintenance = 0x02;
    static constexpr unsigned configuredMaintenance = 0x04;
    static constexpr unsigned forcedDrain = 0x08;
    static constexpr unsigned inheritedDrain = 0x10;
    static constexpr unsigned resolutionMaintenance = 0x20;
    static constexpr unsigned hostnameMaintenance = 0x40;

    // In maintenance for any reason: HAProxy sends it nobody, so the map names it for nobody.
    bool inMaintenance() const {
        return (adminState & (forcedMaintenance | inheritedMaintenance | configuredMaintenance | resolutionMaintenance |
                              hostnameMaintenance)) != 0;
    }
    bool draining() const { return (adminState & (forcedDrain | inheritedDrain)) != 0; }
    // "MAINT", "DRAIN", "UP", "DOWN", "STARTING" or "STOPPING", as an administrator reads it.
    std::string_view stateText() const;
};

// The servers of backend in the reply text; why not, when the text is no
// such list (HAProxy's own message, such as "Can't find backend.", included).
// At most maxServers are read.
Expected<std::vector<HaproxyServer>, std::string> parseServersState(std::string_view text, std::string_view backend,
                                                                    std::size_t maxServers);

}  // namespace qv::broker
