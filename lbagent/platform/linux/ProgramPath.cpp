/*
 * Resolves the /proc/self/exe link to the running executable's path, or returns the error number
 * on failure.
 */
#include "lbagent/platform/ProgramPath.h"

#include <filesystem>

namespace qv::platform {

Expected<std::string, int> programPath() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return Unexpected(error.value());
    return path.string();
}

}  // namespace qv::platform
