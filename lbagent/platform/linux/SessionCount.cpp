#include "lbagent/platform/linux/SessionCount.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <utmp.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "lbagent/platform/linux/LogindSessions.h"
#include "support/platform/linux/UniqueDir.h"
#include "support/trace/TraceLog.h"

namespace qv::platform {

namespace {

constexpr std::uint32_t recountInterval = 1000;       // ms
constexpr std::uint32_t sourceLookInterval = 60'000;  // ms

// Whether a session file of logind's describes a user's session that is not
// closing. A greeter, a lock screen, a background job (cron) or a user's
// service manager takes no slot; files without a class predate the classes.
bool isOpenUserSession(int directoryFd, const char* name) {
    const UniqueFd file(::openat(directoryFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    // logind writes a few hundred bytes; its state and class come early.
    std::array<char, 4096> buffer{};
    ssize_t n = 0;
    do n = ::read(file.get(), buffer.data(), buffer.size());
    while (n < 0 && errno == EINTR);
    const std::string_view text(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::string_view sessionClass = LogindSessions::fieldOf(text, "CLASS");
    return LogindSessions::fieldOf(text, "STATE") != "closing" &&
           (sessionClass.empty() || sessionClass.starts_with("user"));
}

// logind's open user sessions: its regular files (or links to one) but its
// "<session>.ref" pipes. Nothing when the directory cannot be listed.
std::optional<std::int64_t> countLogindSessions(int directoryFd) {
    UniqueDir directory = UniqueDir::openAt(directoryFd, ".");
    if (!directory) return std::nullopt;
    std::int64_t count = 0;
    errno = 0;
    while (const dirent* entry = directory.next()) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || (name.size() > 4 && name.ends_with(".ref"))) continue;
        if (isOpenUserSession(directory.fd(), entry->d_name)) ++count;
        errno = 0;
    }
    if (errno != 0) return std::nullopt;
    return count;
}

// The processes of utmp's user records, or nothing when it cannot be read.
std::optional<std::vector<pid_t>> utmpUserProcesses(const std::string& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    std::vector<pid_t> processes;
    struct utmp entry {};
    for (;;) {
        const ssize_t n = ::read(file.get(), &entry, sizeof entry);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n != static_cast<ssize_t>(sizeof entry)) return processes;  // the end, or a record cut short
        if (entry.ut_type == USER_PROCESS) processes.push_back(entry.ut_pid);
    }
}

// EPERM: the process is there but belongs to someone else.
bool lives(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

bool operator==(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether a change at changedAt lies less than a second before now (or after it).
bool recent(const timespec& changedAt) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t since =
        (static_cast<std::int64_t>(now.tv_sec) - changedAt.tv_sec) * 1'000'000'000 + (now.tv_nsec - changedAt.tv_nsec);
    return since < 1'000'000'000;
}

}  // namespace

SessionCount::SessionCount(const std::filesystem::path& root, const Clock& clock)
    : SessionCount(root, clock, std::make_shared<XrdpSessions>(root / "proc", root / "run/xrdp", clock)) {}

SessionCount::SessionCount(const std::filesystem::path& root, const Clock& clock, std::shared_ptr<XrdpSessions> xrdp)
    : xrdp_(std::move(xrdp)),
      clock_(clock),
      systemd_(root / "run/systemd/system"),
      logindPath_(root / "run/systemd/sessions"),
      utmp_(root / "run/utmp") {}

SessionCount::Stamp SessionCount::stampOf(Source source, const struct stat& status) {
    return Stamp{source, status.st_dev, status.st_ino, status.st_mtim, status.st_ctim, status.st_size};
}

bool SessionCount::sameStamp(const Stamp& a, const Stamp& b) {
    return a.source == b.source && a.device == b.device && a.inode == b.inode && a.modified == b.modified &&
           a.changed == b.changed && a.size == b.size;
}

std::optional<std::int64_t> SessionCount::xrdpSessions() {
    const std::uint32_t now = clock_.tickCount();
    if (!scannedAt_ || now - *scannedAt_ >= recountInterval) {  // unsigned: right across the wrap
        xrdpCount_ = xrdp_->count();
        scannedAt_ = now;
    }
    return xrdpCount_;
}

void SessionCount::lookAtSources() {
    const std::uint32_t now = clock_.tickCount();
    if (sourcesLookedAt_ && now - *sourcesLookedAt_ < sourceLookInterval) return;  // unsigned: right across the wrap
    sourcesLookedAt_ = now;
    struct stat status {};
    systemdBooted_ = ::stat(systemd_.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    utmpMissing_ = false;
}

bool SessionCount::list(Source source) {
    if (source == Source::Logind) {
        const auto count = countLogindSessions(logind_.get());
        if (count) count_ = *count;
        return count.has_value();
    }
    auto processes = utmpUserProcesses(utmp_);
    if (processes) utmpPids_ = std::move(*processes);
    return processes.has_value();
}

std::int64_t SessionCount::liveUtmpUsers() const {
    std::int64_t count = 0;
    for (const pid_t pid : utmpPids_)
        if (lives(pid)) ++count;
    return count;
}

bool SessionCount::statLogind(struct stat& status) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!logind_) logind_.reset(::open(logindPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!logind_) return false;
        if (::fstat(logind_.get(), &status) == 0 && status.st_nlink > 0) return true;
        logind_.reset();  // removed since it was opened: open what is there now
    }
    errno = ENOENT;
    return false;
}

std::optional<std::int64_t> SessionCount::read() {
    const auto xrdp = xrdpSessions();
    if (!xrdp) return loginSessions();
    // A daemon without sessions while the machine has logins: a desktop of an
    // xrdp this rule does not know, or logins without a desktop (ssh). Told
    // once each time it begins.
    const auto logins = *xrdp == 0 ? loginSessions() : std::nullopt;
    const bool unseen = logins.value_or(0) > 0;
    if (unseen && !loginsUnseen_)
        trace("Sessions: xrdp-sesman runs with no session of its own, yet %s lists %d; counted: 0",
              listedSource_ == Source::Logind ? "logind" : "utmp", static_cast<int>(*logins));
    loginsUnseen_ = unseen;
    return xrdp;
}

std::optional<std::int64_t> SessionCount::loginSessions() {
    lookAtSources();
    struct stat status {};
    Source source = Source::Utmp;
    if (!systemdBooted_) {
        logind_.reset();
    } else if (statLogind(status)) {
        source = Source::Logind;
    } else if (errno != ENOENT && errno != ENOTDIR) {  // there, but not to be looked at
        listed_.reset();
        return std::nullopt;
    }
    if (source == Source::Utmp && (utmpMissing_ || ::stat(utmp_.c_str(), &status) != 0)) {
        utmpMissing_ = true;
        listed_.reset();
        return std::nullopt;
    }
    listedSource_ = source;
    const Stamp stamp = stampOf(source, status);
    if (!listed_ || !sameStamp(*listed_, stamp)) {
        if (!list(source)) {
            listed_.reset();
            return std::nullopt;
        }
        if (recent(stamp.modified) || recent(stamp.changed))
            listed_.reset();
        else
            listed_ = stamp;
    }
    return source == Source::Logind ? count_ : liveUtmpUsers();
}

}  // namespace qv::platform
