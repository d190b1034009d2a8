#include "lbagent/platform/KeyOwner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "support/format/Format.h"
#include "support/platform/linux/FileRegistry.h"

namespace qv::platform {

// The key's hive lives in a folder of the registry; a folder not made yet is
// made by the owner of the folder above it. The folder is taken as it is,
// never through a link. Root keeps its own folders; any other owner is taken
// on whole (user, group, no supplementary groups), as qvreg-as-owner does.
std::optional<std::string> actAsKeyOwner(const std::string& path) {
    if (::geteuid() != 0) return std::string("only root may change the agent's settings");
    const FileRegistry registry(FileRegistry::directoryFromEnvironment());
    const auto hive = registry.hiveOf(RootKey::LocalMachine, path);
    if (!hive) return format("no file of the registry keeps %s (error %d)", path, hive.error());
    std::filesystem::path folder = std::filesystem::path(hive->path()).parent_path();
    struct stat status {};
    while (::lstat(folder.c_str(), &status) != 0) {
        if (errno != ENOENT || !folder.has_relative_path())
            return format("cannot read the folder %s: %s", folder.string(), std::strerror(errno));
        folder = folder.parent_path();
    }
    if (!S_ISDIR(status.st_mode)) return format("%s is not a folder", folder.string());
    if (status.st_uid == 0) return std::nullopt;

    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* owner = nullptr;
    if (::getpwuid_r(status.st_uid, &entry, buffer.data(), buffer.size(), &owner) != 0 || owner == nullptr)
        return format("%s belongs to user %u, who has no account", folder.string(), status.st_uid);
    if (::setgroups(0, nullptr) != 0 || ::setgid(owner->pw_gid) != 0 || ::setuid(status.st_uid) != 0)
        return format("cannot act as %s, the owner of %s: %s", owner->pw_name, folder.string(), std::strerror(errno));
    return std::nullopt;
}

}  // namespace qv::platform
