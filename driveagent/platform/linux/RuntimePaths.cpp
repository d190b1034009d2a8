/*
 * Works out where the agent's sockets and event files live, and which session number it runs
 * under, from environment variables with fallbacks. The paths build on each other:
 * runtimeDirectory picks the base, and eventsDirectory and channelSocketPath add to it, so a
 * missing base makes both give up, unless a configured socket path is set. Directories are created
 * on demand and accepted only when they belong to this user and are closed to all others.
 */
#include "driveagent/platform/linux/RuntimePaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "support/platform/linux/UniqueDir.h"

namespace qv::dm::platform::linux_ {

namespace {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::optional<std::uint32_t> parseNumber(std::string_view text) {
    std::uint32_t value = 0;
    // from_chars stops at the first character that is not a digit, so "10.0" gives 10; text
    // without a leading digit, or a number beyond 32 bits, gives nothing.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> privateDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st {};
    // lstat does not follow symbolic links, so a link in the directory's place fails the S_ISDIR
    // test below.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        errno = EACCES;
        return std::nullopt;
    }
    return path;
}

namespace {

bool isPrivateDirectoryOfOurs(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::optional<std::string> fallbackRuntimeDirectory(const std::string& parent) {
    const std::string prefix = "quorvane-" + std::to_string(::getuid()) + "-";
    std::string found;  // the first name of ours so far
    if (qv::platform::UniqueDir dir = qv::platform::UniqueDir::open(parent.c_str())) {
        while (const dirent* entry = dir.next()) {
            const std::string_view name = entry->d_name;
            // The smallest name wins whatever order the directory is listed in, so when several
            // exist, separate calls settle on the same one.
            if (!name.starts_with(prefix) || (!found.empty() && name >= found)) continue;
            if (isPrivateDirectoryOfOurs(parent + "/" + std::string(name))) found = name;
        }
    }
    if (!found.empty()) return parent + "/" + found;
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    // mkdtemp fills in the six X in place and creates the directory with mode 0700, so the search
    // above can find and accept it next time.
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return pattern;
}

std::optional<std::string> runtimeDirectory() {
    // Once this variable holds an absolute path, a failure there is final and the temporary
    // directory is not tried.
    if (auto xdg = environment("XDG_RUNTIME_DIR"); xdg && xdg->front() == '/')
        return privateDirectory(*xdg + "/quorvane");
    const auto tmp = environment("TMPDIR");
    return fallbackRuntimeDirectory(tmp && tmp->front() == '/' ? *tmp : "/tmp");
}

std::optional<std::string> eventsDirectory() {
    const auto base = runtimeDirectory();
    if (!base) return std::nullopt;
    return privateDirectory(*base + "/events");
}

std::string eventFileName(std::u16string_view eventName) {
    // At most one prefix is removed: "Global\a b" becomes "a_b".
    for (std::u16string_view prefix : {u"Global\\", u"Local\\"}) {
        if (eventName.starts_with(prefix)) {
            eventName.remove_prefix(prefix.size());
            break;
        }
    }
    std::string name;
    for (const char16_t c : eventName) {
        const bool plain = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                           c == u'.' || c == u'_' || c == u'-';
        name += plain ? static_cast<char>(c) : '_';
    }
    return name;
}

std::optional<std::string> configuredSocketPath() { return environment("QUORVANE_CHANNEL_SOCKET"); }

std::optional<std::string> channelSocketPath(std::string_view channel, std::uint32_t sessionId) {
    if (auto configured = configuredSocketPath()) return configured;
    const auto base = runtimeDirectory();
    if (!base) return std::nullopt;
    return *base + "/" + std::string(channel) + "-" + std::to_string(sessionId) + ".sock";
}

std::uint32_t sessionIdFromEnvironment() {
    // A value that does not start with a number falls through to DISPLAY.
    if (const auto id = environment("QUORVANE_SESSION_ID"))
        if (const auto value = parseNumber(*id)) return *value;
    if (const auto display = environment("DISPLAY")) {
        // The display number follows the last colon: ":3" gives 3 and "localhost:10.0" gives 10.
        const auto colon = display->rfind(':');
        if (colon != std::string::npos)
            if (const auto value = parseNumber(std::string_view(*display).substr(colon + 1))) return *value;
    }
    return 0;
}

}  // namespace qv::dm::platform::linux_
