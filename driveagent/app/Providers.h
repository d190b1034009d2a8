#pragma once
// The one place where the agent's device providers are created and registered
// with the protocol server, each under its URI scheme.

#include <memory>

#include "driveagent/platform/Dispatcher.h"
#include "driveagent/platform/DriveList.h"
#include "driveagent/platform/NetworkConnections.h"
#include "driveagent/platform/Timers.h"
#include "driveagent/protocol/QVDMServer.h"

namespace qv::dm {

// What the network drive provider works with; it must outlive the server.
struct DriveServices {
    // Takes the outcomes of the connections that finish later to the agent's
    // thread (declared first: it goes last); null where none finish later.
    std::unique_ptr<platform::Dispatcher> dispatcher;
    std::unique_ptr<platform::DriveList> drives;
    std::unique_ptr<platform::NetworkConnections> connections;
    std::unique_ptr<platform::Timers> timers;
};

// Registers the network drive provider under "smb" when its services exist.
void registerProviders(QVDMServer& server, DriveServices& services);

}  // namespace qv::dm
