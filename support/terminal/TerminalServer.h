#pragma once
// Whether this machine runs terminal services, the answer both agents act on.

#include "support/platform/Registry.h"
#include "support/platform/VersionInfo.h"

namespace qv {

// The machine's own answer: on Linux, whether xrdp's session manager is installed.
bool isTerminalServer();

// The check as Windows answers it: an NT-family system with the terminal
// suite, told by VerifyVersionInfo from Windows 2000 on and by the
// ProductSuite list of ProductOptions before. Every failure gives false.
bool isTerminalServer(const platform::VersionInfo& system, platform::Registry& registry);

}  // namespace qv
