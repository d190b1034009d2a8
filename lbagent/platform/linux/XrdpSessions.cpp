#include "lbagent/platform/linux/XrdpSessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <vector>

#include "support/platform/linux/UniqueDir.h"
#include "support/platform/linux/UniqueFd.h"

namespace qv::platform {

namespace {

constexpr std::string_view sesmanComm = "xrdp-sesman\n";
constexpr std::string_view sesexecComm = "xrdp-sesexec\n";  // a session of xrdp 0.10
constexpr std::uint32_t tableScanInterval = 60'000;         // ms between scans of the whole table

// The start of a file of the process table: what fits in buffer (its length).
std::size_t readStart(int procFd, const std::string& path, char* buffer, std::size_t size) {
    const UniqueFd file(::openat(procFd, path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return 0;
    ssize_t n = 0;
    do n = ::read(file.get(), buffer, size);
    while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// The text after "\n<key>:" up to its line's end; empty when there is none.
std::string_view field(std::string_view text, std::string_view key) {
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
        const std::string_view line = text.substr(at + 1, text.find('\n', at + 1) - (at + 1));
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':')
            return line.substr(key.size() + 1);
    }
    return {};
}

std::optional<pid_t> parsePid(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid < 0) return std::nullopt;
    return pid;
}

// Whether every uid of a "Uid:" line (real, effective, saved, file system) is root's.
bool allRoot(std::string_view uids) {
    int seen = 0;
    while (!uids.empty()) {
        while (!uids.empty() && (uids.front() == ' ' || uids.front() == '\t')) uids.remove_prefix(1);
        if (uids.empty()) break;
        const std::size_t end = std::min(uids.find_first_of(" \t"), uids.size());
        if (uids.substr(0, end) != "0") return false;
        ++seen;
        uids.remove_prefix(end);
    }
    return seen == 4;
}

struct Sesman {
    pid_t pid;
    pid_t parent;
};

// The parent of a root process named xrdp-sesman (or, with sesexec, also
// xrdp-sesexec); nothing for any other process.
std::optional<pid_t> rootSesmanParent(int procFd, std::string_view pid, bool sesexec = false) {
    std::array<char, 32> comm{};
    const std::string name(pid);
    const std::string_view read(comm.data(), readStart(procFd, name + "/comm", comm.data(), comm.size()));
    if (read != sesmanComm && !(sesexec && read == sesexecComm)) return std::nullopt;
    // Name, Umask, State, Tgid, Ngid, Pid, PPid, TracerPid, Uid come first.
    std::array<char, 1024> status{};
    const std::string_view text(status.data(), readStart(procFd, name + "/status", status.data(), status.size()));
    if (!allRoot(field(text, "Uid"))) return std::nullopt;
    return parsePid(field(text, "PPid"));
}

bool hasChildren(int procFd, pid_t pid) {
    const std::string task = std::to_string(pid);
    char first = 0;
    return readStart(procFd, task + "/task/" + task + "/children", &first, 1) == 1;
}

// Whether pid is a root xrdp-sesman whose parent is not one.
bool isDaemon(int procFd, pid_t pid) {
    const auto parent = rootSesmanParent(procFd, std::to_string(pid));
    return parent && !rootSesmanParent(procFd, std::to_string(*parent));
}

// The pid a pid file holds; nothing when there is no file or no pid in it.
std::optional<pid_t> pidInFile(const std::string& pidFile) {
    std::array<char, 32> text{};
    std::string_view pid(text.data(), readStart(AT_FDCWD, pidFile, text.data(), text.size()));
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.remove_suffix(1);
    const auto parsed = parsePid(pid);
    if (!parsed || *parsed == 0) return std::nullopt;
    return parsed;
}

bool isDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Every daemon, from a scan of the whole table.
std::vector<pid_t> scanForDaemons(int procFd) {
    std::vector<pid_t> daemons;
    UniqueDir directory = UniqueDir::openAt(procFd, ".");
    if (!directory) return daemons;
    // Only root's xrdp-sesman processes are kept: a handful, one for each session.
    std::vector<Sesman> sesmen;
    while (const dirent* entry = directory.next()) {
        const std::string_view name = entry->d_name;
        const auto pid = parsePid(name);
        if (!pid || *pid == 0) continue;
        if (const auto parent = rootSesmanParent(procFd, name)) sesmen.push_back({*pid, *parent});
    }
    for (const Sesman& s : sesmen)
        if (std::none_of(sesmen.begin(), sesmen.end(), [&](const Sesman& other) { return other.pid == s.parent; }))
            daemons.push_back(s.pid);
    return daemons;
}

}  // namespace

XrdpSessions::XrdpSessions(const std::filesystem::path& proc, const std::filesystem::path& xrdpFolder,
                           const Clock& clock)
    : proc_(proc), xrdpFolder_(xrdpFolder), pidFile_(xrdpFolder / "xrdp-sesman.pid"), clock_(clock) {}

bool XrdpSessions::scanDue() {
    const std::uint32_t now = clock_.tickCount();
    if (scannedAt_ && now - *scannedAt_ < tableScanInterval) return false;  // unsigned: right across the wrap
    scannedAt_ = now;
    folderSeen_ = isDirectory(xrdpFolder_);
    return folderSeen_;
}

std::vector<pid_t> XrdpSessions::childrenOf(int procFd, pid_t pid) {
    const std::string task = std::to_string(pid);
    const UniqueFd file(::openat(procFd, (task + "/task/" + task + "/children").c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<pid_t> children;
    if (!file) return children;
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    for (const char* at = text.data(); at < text.data() + text.size();) {
        pid_t child = 0;
        const auto [end, error] = std::from_chars(at, text.data() + text.size(), child);
        if (error == std::errc()) children.push_back(child);
        at = end + 1;  // past the blank
    }
    return children;
}

std::shared_ptr<XrdpSessions> systemXrdpSessions() {
    static const auto machine = std::make_shared<XrdpSessions>("/proc", "/run/xrdp", systemClock());
    return machine;
}

std::optional<std::int64_t> XrdpSessions::count() {
    const auto found = sessions();
    if (!found) return std::nullopt;
    return static_cast<std::int64_t>(found->size());
}

std::optional<std::vector<pid_t>> XrdpSessions::sessions() {
    // With no daemon known, the process table is opened only for the pid
    // file's process (where xrdp's folder was there) or for a scan that is due.
    std::optional<pid_t> named;
    bool scan = false;
    if (daemons_.empty()) {
        scan = scanDue();
        if (!scan && folderSeen_) named = pidInFile(pidFile_);
        if (!scan && !named) return std::nullopt;
    }
    const UniqueFd procFd(::open(proc_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!procFd) {
        daemons_.clear();
        return std::nullopt;
    }
    if (!daemons_.empty()) {
        std::erase_if(daemons_, [&](pid_t daemon) { return !isDaemon(procFd.get(), daemon); });
        if (daemons_.empty()) named = pidInFile(pidFile_);  // the daemon has just ended; a new one may run
    }
    if (scan)
        daemons_ = scanForDaemons(procFd.get());
    else if (daemons_.empty() && named && isDaemon(procFd.get(), *named))
        daemons_ = {*named};
    if (daemons_.empty()) return std::nullopt;
    std::vector<pid_t> sessions;
    for (const pid_t daemon : daemons_)
        for (const pid_t child : childrenOf(procFd.get(), daemon))
            if (rootSesmanParent(procFd.get(), std::to_string(child), true) == daemon &&
                hasChildren(procFd.get(), child))
                sessions.push_back(child);
    return sessions;
}

}  // namespace qv::platform
