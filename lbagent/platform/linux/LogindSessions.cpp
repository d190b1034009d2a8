/*
 * Turns a directory of session files into a list of users. The listing gives each entry to
 * openUserSession, which opens it relative to the directory's descriptor and picks out its fields
 * with fieldOf. An entry that cannot be read or does not qualify is skipped, while a failure of
 * the listing itself discards the whole result.
 */
#include "lbagent/platform/linux/LogindSessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <utility>

#include "support/platform/linux/UniqueDir.h"
#include "support/platform/linux/UniqueFd.h"

namespace qv::platform {

namespace {

// The session a file of logind's describes, when it is a user's session that
// is not closing (a greeter, a lock screen, a background job or a user's
// service manager is none).
std::optional<UserSession> openUserSession(int directoryFd, const char* name) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the check below then
    // turns away whatever is not a regular file.
    const UniqueFd file(::openat(directoryFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    std::array<char, 4096> buffer{};  // logind writes a few hundred bytes
    ssize_t n = 0;
    do n = ::read(file.get(), buffer.data(), buffer.size());
    while (n < 0 && errno == EINTR);
    const std::string_view text(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::string_view sessionClass = LogindSessions::fieldOf(text, "CLASS");
    const std::string_view user = LogindSessions::fieldOf(text, "USER");
    if (LogindSessions::fieldOf(text, "STATE") == "closing" ||
        !(sessionClass.empty() || sessionClass.starts_with("user")) || user.empty())
        return std::nullopt;
    const std::string_view realtime = LogindSessions::fieldOf(text, "REALTIME");
    std::int64_t microseconds = 0;
    // A missing or malformed number leaves 0; 1700000000123456 ends up as 1700000000 seconds.
    std::from_chars(realtime.data(), realtime.data() + realtime.size(), microseconds);
    return UserSession{std::string(user), true, microseconds / 1'000'000};
}

}  // namespace

std::string_view LogindSessions::fieldOf(std::string_view text, std::string_view key) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        // The '=' must follow the key at once, so that USER does not match a line such as
        // USER_ID=5.
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
            return line.substr(key.size() + 1);
        at = end + 1;
    }
    return {};
}

LogindSessions::LogindSessions(const std::filesystem::path& directory) : directory_(directory) {}

std::optional<std::vector<UserSession>> LogindSessions::list() const {
    UniqueDir directory = UniqueDir::open(directory_.c_str());
    if (!directory) return std::nullopt;
    std::vector<std::pair<std::string, UserSession>> found;
    errno = 0;
    while (const dirent* entry = directory.next()) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || (name.size() > 4 && name.ends_with(".ref"))) continue;
        if (auto session = openUserSession(directory.fd(), entry->d_name))
            found.emplace_back(std::string(name), std::move(*session));
        // Reading a session file may have set errno, which after the loop must tell only whether
        // the listing failed.
        errno = 0;
    }
    if (errno != 0) return std::nullopt;
    // The directory gives its entries in no set order; names compare as text, so c10 comes before
    // c2.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<UserSession> sessions;
    for (auto& [name, session] : found) sessions.push_back(std::move(session));
    return sessions;
}

}  // namespace qv::platform
