/*
 * Gives the fixed place of the hosts file on Linux.
 */
#include "lbagent/platform/HostsFilePath.h"

namespace qv::platform {

std::filesystem::path hostsFilePath() { return "/etc/hosts"; }

}  // namespace qv::platform
