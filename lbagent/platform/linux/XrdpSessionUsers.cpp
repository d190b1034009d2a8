/*
 * Lists the users of running xrdp sessions with their connection state and the time it dates from.
 * list() takes each session's root process from the shared XrdpSessions, finds the user and
 * display among its children, and looks that display up among the connected sockets of net/unix.
 * The helpers give an empty result for what they cannot read or parse, since a process may end
 * between two reads. seen_ carries the states from one reading to the next without a lock, so
 * calls must not overlap.
 */
#include "lbagent/platform/linux/XrdpSessionUsers.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <set>
#include <string_view>

#include "support/platform/linux/FdIo.h"
#include "support/platform/linux/UniqueFd.h"

namespace qv::platform {

namespace {

constexpr std::string_view socketFolder = "/run/xrdp/";
constexpr std::string_view displaySocket = "xrdp_display_";
constexpr std::string_view channelSocket = "xrdp_chansrv_socket_";
constexpr std::string_view connectedState = "03";  // SS_CONNECTED

// A whole file of the process table; nothing when it cannot be read.
std::optional<std::string> readFile(int procFd, const std::string& path) {
    const UniqueFd file(::openat(procFd, path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!file || !readAll(file.get(), text)) return std::nullopt;
    return text;
}

template <class Number>
std::optional<Number> number(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "10" is taken, while "10.0", an empty text or a value too
    // large for the type gives nothing.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The blank-separated words of a line.
std::vector<std::string_view> words(std::string_view line) {
    // The words are views into line, so the text behind it must outlive them; callers keep the
    // file's string in a local.
    std::vector<std::string_view> out;
    while (!line.empty()) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
        out.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
    return out;
}

// The line of text that starts with key; empty when there is none.
std::string_view lineAfter(std::string_view text, std::string_view key) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        // Gives what follows the key, not the whole line, so a key with nothing after it looks the
        // same as a missing one.
        if (line.starts_with(key)) return line.substr(key.size());
        at = end + 1;
    }
    return {};
}

// The real user id of a process.
std::optional<uid_t> realUid(int procFd, pid_t pid) {
    const auto status = readFile(procFd, std::to_string(pid) + "/status");
    if (!status) return std::nullopt;
    const auto uids = words(lineAfter(*status, "Uid:"));
    if (uids.empty()) return std::nullopt;
    // The line lists the real, effective, saved and file system ids in that order; the first is
    // the one wanted.
    return number<uid_t>(uids.front());
}

// The display an X server's command line names (":10" gives 10).
std::optional<unsigned> displayOf(int procFd, pid_t pid) {
    const auto cmdline = readFile(procFd, std::to_string(pid) + "/cmdline");
    if (!cmdline) return std::nullopt;
    std::string_view rest = *cmdline;
    while (!rest.empty()) {
        // Arguments end with a zero byte: "Xorg\0:10\0" is read as "Xorg", then ":10", which gives
        // 10. An argument such as ":x" is passed over and the search goes on.
        const std::size_t end = std::min(rest.find('\0'), rest.size());
        const std::string_view argument = rest.substr(0, end);
        if (argument.size() > 1 && argument.front() == ':')
            if (const auto display = number<unsigned>(argument.substr(1))) return display;
        // Without the limit, a last argument that lacks its zero byte would move the view past its
        // end.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return std::nullopt;
}

// When a process started, in seconds since 1970: the boot time and its start
// in clock ticks after boot, the 22nd field of its stat line.
std::optional<std::int64_t> startOf(int procFd, pid_t pid, long ticksPerSecond) {
    const auto stat = readFile(procFd, std::to_string(pid) + "/stat");
    const auto machine = readFile(procFd, "stat");
    if (!stat || !machine || ticksPerSecond <= 0) return std::nullopt;
    const std::size_t name = stat->rfind(')');  // the name may hold blanks and parentheses
    if (name == std::string::npos) return std::nullopt;
    const auto fields = words(std::string_view(*stat).substr(name + 1));
    // The first word after the name is field 3, so field 22 stands at index 19.
    constexpr std::size_t startField = 22 - 3;  // fields 1 and 2 are the pid and the name
    if (fields.size() <= startField) return std::nullopt;
    const auto ticks = number<std::uint64_t>(fields[startField]);
    const auto bootTime = words(lineAfter(*machine, "btime "));
    const auto boot = bootTime.empty() ? std::nullopt : number<std::int64_t>(bootTime.front());
    if (!ticks || !boot) return std::nullopt;
    // Whole seconds only: 12345 ticks at 100 a second add 123 to the boot time.
    return *boot + static_cast<std::int64_t>(*ticks / static_cast<std::uint64_t>(ticksPerSecond));
}

// The number of a session socket's path ("/run/xrdp/sockdir/xrdp_display_10": 10).
std::optional<unsigned> sessionSocketDisplay(std::string_view path) {
    if (!path.starts_with(socketFolder)) return std::nullopt;
    // The folder prefix has a slash, so rfind finds one, and taking the last lets the socket lie
    // in a subfolder at any depth.
    const std::string_view name = path.substr(path.rfind('/') + 1);
    for (const std::string_view prefix : {displaySocket, channelSocket})
        if (name.starts_with(prefix)) return number<unsigned>(name.substr(prefix.size()));
    return std::nullopt;
}

// The displays with a connected session socket; nothing when the socket
// table cannot be read.
std::optional<std::set<unsigned>> connectedDisplays(int procFd) {
    const auto table = readFile(procFd, "net/unix");
    if (!table) return std::nullopt;
    std::set<unsigned> displays;
    for (std::size_t at = 0; at < table->size();) {
        const std::size_t end = std::min(table->find('\n', at), table->size());
        // Num RefCount Protocol Flags Type St Inode Path
        const auto fields = words(std::string_view(*table).substr(at, end - at));
        // Unbound sockets have no path and so only 7 words. The heading line has 8, but its sixth
        // is "St", not a state. The set merges a session's display and channel sockets into one
        // entry.
        if (fields.size() == 8 && fields[5] == connectedState)
            if (const auto display = sessionSocketDisplay(fields[7])) displays.insert(*display);
        at = end + 1;
    }
    return displays;
}

}  // namespace

// The clock is kept by reference and must outlive this object.
XrdpSessionUsers::XrdpSessionUsers(const std::filesystem::path& proc, std::shared_ptr<XrdpSessions> sessions,
                                   UserName userName, const Clock& clock, long ticksPerSecond)
    : proc_(proc),
      sessions_(std::move(sessions)),
      userName_(std::move(userName)),
      clock_(clock),
      ticksPerSecond_(ticksPerSecond) {}

std::optional<std::vector<UserSession>> XrdpSessionUsers::list() {
    const auto leaders = sessions_->sessions();
    const UniqueFd procFd(::open(proc_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Returning here or below leaves seen_ as it was, so a failed reading does not lose the times
    // already known.
    if (!leaders || !procFd) return std::nullopt;
    const auto connected = connectedDisplays(procFd.get());
    if (!connected) return std::nullopt;

    std::vector<UserSession> list;
    std::map<pid_t, Seen> seen;
    for (const pid_t leader : *leaders) {
        std::optional<uid_t> uid;
        std::optional<unsigned> display;
        for (const pid_t child : XrdpSessions::childrenOf(procFd.get(), leader)) {
            const auto childUid = realUid(procFd.get(), child);
            // Skips children that have just ended and those still running as root, which do not
            // tell whose session it is.
            if (!childUid || *childUid == 0) continue;
            if (!uid) uid = childUid;
            // The user comes from the first child that is not root's, but the display may come
            // from a later one, as only the X server names it.
            if (!display) display = displayOf(procFd.get(), child);
        }
        if (!uid) continue;  // still starting: nothing runs as the user yet
        auto name = userName_(*uid);
        if (!name) continue;
        // A session whose display was not found counts as disconnected.
        const bool isConnected = display && connected->contains(*display);
        const auto before = seen_.find(leader);
        // The present time stands only when a known session has changed state. One first seen
        // disconnected at 1000 keeps 1000 while it stays so; if a reading at 1600 finds it
        // connected, it gets 1600.
        std::int64_t since = clock_.epochSeconds();
        if (before == seen_.end())
            since = startOf(procFd.get(), leader, ticksPerSecond_).value_or(since);
        else if (before->second.connected == isConnected)
            since = before->second.since;
        seen.emplace(leader, Seen{isConnected, since});
        list.push_back(UserSession{std::move(*name), isConnected, since});
    }
    // Replacing the map drops sessions that were not listed this time, so a later session that
    // gets the same pid starts afresh.
    seen_ = std::move(seen);
    return list;
}

}  // namespace qv::platform
