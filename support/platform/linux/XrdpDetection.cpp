#include "support/platform/linux/XrdpDetection.h"

#include <sys/stat.h>

#include "support/terminal/TerminalServer.h"

namespace qv {

namespace platform {

bool xrdpInstalled(const std::string& sessionManagerConfig) {
    struct stat info {};
    return ::stat(sessionManagerConfig.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace platform

bool isTerminalServer() { return platform::xrdpInstalled(); }

}  // namespace qv
