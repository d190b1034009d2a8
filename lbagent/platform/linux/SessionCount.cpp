#include "lbagent/platform/linux/SessionCount.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace qv::platform {

namespace {

struct DirCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// logind's session files: every regular file (or link to one) but its
// "<session>.ref" pipes. Nothing when the directory cannot be listed.
std::optional<std::int64_t> countLogindSessions(int directoryFd) {
    const int listing = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return std::nullopt;
    const std::unique_ptr<DIR, DirCloser> directory(::fdopendir(listing));
    if (!directory) {
        ::close(listing);
        return std::nullopt;
    }
    std::int64_t count = 0;
    errno = 0;
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || (name.size() > 4 && name.ends_with(".ref"))) continue;
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat status {};
            regular = ::fstatat(::dirfd(directory.get()), entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
        }
        if (regular) ++count;
    }
    if (errno != 0) return std::nullopt;
    return count;
}

std::optional<std::int64_t> countUtmpUsers(const std::string& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    std::int64_t count = 0;
    struct utmp entry {};
    for (;;) {
        const ssize_t n = ::read(file.get(), &entry, sizeof entry);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n != static_cast<ssize_t>(sizeof entry)) return count;  // the end, or a record cut short
        if (entry.ut_type == USER_PROCESS) ++count;
    }
}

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

SessionCount::SessionCount(const std::filesystem::path& root)
    : logindPath_(root / "run/systemd/sessions"), utmp_(root / "run/utmp") {}

SessionCount::Stamp SessionCount::stampOf(Source source, const struct stat& status) {
    return Stamp{source, status.st_dev, status.st_ino, status.st_mtim, status.st_ctim, status.st_size};
}

bool SessionCount::sameStamp(const Stamp& a, const Stamp& b) {
    return a.source == b.source && a.device == b.device && a.inode == b.inode && a.modified == b.modified &&
           a.changed == b.changed && a.size == b.size;
}

std::optional<std::int64_t> SessionCount::list(Source source) const {
    return source == Source::Logind ? countLogindSessions(logind_.get()) : countUtmpUsers(utmp_);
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
    struct stat status {};
    Source source = Source::Logind;
    if (!statLogind(status)) {
        if (errno != ENOENT && errno != ENOTDIR) {  // there, but not to be looked at
            listed_.reset();
            return std::nullopt;
        }
        // No logind here: the utmp records count.
        source = Source::Utmp;
        if (::stat(utmp_.c_str(), &status) != 0) {
            listed_.reset();
            return std::nullopt;
        }
    }
    const Stamp stamp = stampOf(source, status);
    if (listed_ && sameStamp(*listed_, stamp)) return count_;
    const auto count = list(source);
    if (!count) {
        listed_.reset();
        return std::nullopt;
    }
    count_ = *count;
    if (recent(stamp.modified) || recent(stamp.changed))
        listed_.reset();
    else
        listed_ = stamp;
    return count_;
}

}  // namespace qv::platform
