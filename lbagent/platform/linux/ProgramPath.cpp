#include "lbagent/platform/ProgramPath.h"

#include <filesystem>

namespace qv::platform {

std::optional<std::string> programPath() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        errno = error.value();
        return std::nullopt;
    }
    return path.string();
}

}  // namespace qv::platform
