/*
 * Answers the terminal server question from the system's version information and registry.
 */
#include "support/platform/win32/WinVersionInfo.h"
#include "support/terminal/TerminalServer.h"

namespace qv {

bool isTerminalServer() { return isTerminalServer(platform::win32::WinVersionInfo(), platform::systemRegistry()); }

}  // namespace qv
