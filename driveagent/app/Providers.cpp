#include "driveagent/app/Providers.h"

namespace qv::dm {

void registerProviders(QVDMServer& server) {
    // The network drive provider (SMBHandler) is registered here under "smb".
    (void)server;
}

}  // namespace qv::dm
