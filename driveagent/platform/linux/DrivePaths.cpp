#include "driveagent/platform/linux/DrivePaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "driveagent/platform/linux/RuntimePaths.h"

namespace qv::dm::platform::linux_ {

namespace {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value != '/') return std::nullopt;
    return std::string(value);
}

std::optional<std::string> privateDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        errno = EACCES;
        return std::nullopt;
    }
    return path;
}

}  // namespace

std::optional<std::string> drivesDirectory() {
    if (auto configured = environment("QUORVANE_DRIVES")) return privateDirectory(*configured);
    const auto runtime = runtimeDirectory();
    if (!runtime) return std::nullopt;
    const auto drives = privateDirectory(*runtime + "/drives");
    if (!drives) return std::nullopt;
    return privateDirectory(*drives + "/" + std::to_string(sessionIdFromEnvironment()));
}

std::optional<std::string> bookmarksFilePath() {
    if (auto config = environment("XDG_CONFIG_HOME")) return *config + "/gtk-3.0/bookmarks";
    if (auto home = environment("HOME")) return *home + "/.config/gtk-3.0/bookmarks";
    return std::nullopt;
}

}  // namespace qv::dm::platform::linux_
