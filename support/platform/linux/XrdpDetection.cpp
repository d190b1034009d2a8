/*
 * Decides whether this is a terminal server by whether xrdp's configuration file exists, at the
 * default path or the one the environment names; the file is not read.
 */
#include "support/platform/linux/XrdpDetection.h"

#include <sys/stat.h>

#include <cstdlib>

#include "support/terminal/TerminalServer.h"

namespace qv {

namespace platform {

bool xrdpInstalled(const std::string& sessionManagerConfig) {
    struct stat info {};
    // stat follows links, so a link to a regular file counts; a directory does not.
    return ::stat(sessionManagerConfig.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace platform

// QUORVANE_SESMAN_INI names another location of the configuration file.
bool isTerminalServer() {
    const char* configured = std::getenv("QUORVANE_SESMAN_INI");
    return platform::xrdpInstalled(configured != nullptr && *configured != '\0' ? configured
                                                                                : platform::xrdpSessionManagerConfig);
}

}  // namespace qv
