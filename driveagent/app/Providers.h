#pragma once
// The one place where the agent's device providers are created and registered
// with the protocol server, each under its URI scheme.

#include "driveagent/protocol/QVDMServer.h"

namespace qv::dm {

void registerProviders(QVDMServer& server);

}  // namespace qv::dm
