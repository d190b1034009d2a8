#include "driveagent/app/Providers.h"

#include "driveagent/smb/SMBHandler.h"

namespace qv::dm {

void registerProviders(QVDMServer& server, DriveServices& services) {
    // Without drives, connections or timers nothing is registered; the handler only borrows the
    // three by reference.
    if (!services.drives || !services.connections || !services.timers) return;
    server.addProvider(SMBHandler::scheme,
                       std::make_unique<SMBHandler>(*services.connections, *services.timers, *services.drives));
}

}  // namespace qv::dm
