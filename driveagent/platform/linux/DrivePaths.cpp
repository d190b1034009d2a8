/*
 * Builds the paths of the drives folder and the bookmarks file from the environment, taking the
 * first usable variable. Only the drives folder is passed through privateDirectory; the bookmarks
 * path is plain text and may name a file that does not exist.
 */
#include "driveagent/platform/linux/DrivePaths.h"

#include <cstdlib>

#include "driveagent/platform/linux/RuntimePaths.h"

namespace qv::dm::platform::linux_ {

namespace {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    // An empty or relative value counts as unset, so callers go on to their next choice.
    if (value == nullptr || *value != '/') return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<std::string> drivesDirectory() {
    // A configured folder that is refused ends in nullopt; the runtime directory is not tried
    // instead.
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
