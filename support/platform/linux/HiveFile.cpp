/*
 * Reads and rewrites the hive file of one folder, guarding against links, special files and other
 * users' writes. Reading opens the folder, then the file relative to that descriptor, and parses
 * it; a missing folder or file counts as an empty hive. Writing goes through update, which makes
 * and checks the folder, takes the lock, loads the current content, lets the caller's function
 * change it and then replaces or removes the file. The load has to follow the lock, or changes
 * made by another writer in between would be lost. Errors travel in errno up to the place that
 * turns them into a RegError.
 */
#include "support/platform/linux/HiveFile.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <thread>
#include <vector>

#include "support/format/Format.h"
#include "support/platform/linux/FdIo.h"
#include "support/platform/linux/UniqueDir.h"
#include "support/text/Utf.h"
#include "support/trace/TraceLog.h"

namespace qv::platform {

namespace {

// The argument is unused: whatever root is passed, the same name and the same file are meant.
constexpr std::u16string_view rootName(RootKey) { return u"HKEY_LOCAL_MACHINE"; }
constexpr std::string_view fileName(RootKey) { return "HKLM.reg"; }

// The lock needs a file of its own because replace renames a new file over the hive, and a lock on
// the old one would then hold nobody back.
std::string lockName(RootKey root) { return std::string(fileName(root)) + ".lock"; }
std::string temporaryPrefix(RootKey root) { return std::string(fileName(root)) + ".tmp."; }

// ELOOP is what opening a link with O_NOFOLLOW gives, so a refused link is reported as denied
// access. Errors not listed, ENOENT among them, become ErrorGenFailure.
RegError fromErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
        case ELOOP: return ErrorAccessDenied;
        case ENOSPC:
        case EDQUOT: return ErrorDiskFull;
        default: return ErrorGenFailure;
    }
}

// Traced for both programs, whichever text type their sinks take.
void traceError(const std::string& text) {
    traceAt(Error, "%s", text);
    traceAt(Error, u"%s", toUtf16(text));
}

// Falls back to the number when the user has no entry or the lookup fails, so a message can be
// written in any case.
std::string userName(uid_t uid) {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
    return std::to_string(uid);
}

std::string groupName(gid_t gid) {
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->gr_name;
    return std::to_string(gid);
}

// Who besides root and this process's user can change what st describes.
std::optional<std::string> otherWriter(const struct stat& st) {
    // Tests go from owner to everyone to group and stop at the first hit, so mode 0777 on an own
    // folder is reported as "every user".
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return "the user " + userName(st.st_uid);
    if ((st.st_mode & S_IWOTH) != 0) return std::string("every user");
    if ((st.st_mode & S_IWGRP) != 0) return "the group " + groupName(st.st_gid);
    return std::nullopt;
}

// Opens a file of the folder for reading: never through a link, never
// waiting on a FIFO; a missing file leaves the descriptor invalid with errno
// ENOENT.
UniqueFd openFileIn(int folder, const std::string& name, const std::string& path) {
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP) {
            traceError(format("Registry file %s is a symbolic link: not used", path));
            // Set again because tracing may have changed errno, which the callers read.
            errno = ELOOP;
        }
        return fd;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return UniqueFd();
    // O_NONBLOCK lets the open of a FIFO return at once, and this test then turns it away along
    // with directories and devices.
    if (!S_ISREG(st.st_mode)) {
        traceError(format("Registry file %s is not a regular file: not used", path));
        errno = EACCES;
        return UniqueFd();
    }
    return fd;
}

// The suffix only makes a clash unlikely; it is O_EXCL in replace that rules out the use of an
// existing file.
std::string randomSuffix() {
    static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    std::string suffix(6, ' ');
    for (char& c : suffix) c = letters[pick(source)];
    return suffix;
}

// Removes what writers killed between creating and renaming left behind; only
// called under the lock, when no other writer can be at work.
void removeStaleTemporaries(int folder, const std::string& prefix) {
    UniqueDir dir = UniqueDir::openAt(folder, ".");
    if (!dir) return;
    while (const dirent* entry = dir.next()) {
        // The lock file does not start with this prefix and so stays. A failed removal is ignored,
        // since the next temporary gets a random name of its own.
        if (std::string_view(entry->d_name).starts_with(prefix)) ::unlinkat(dir.fd(), entry->d_name, 0);
    }
}

// Makes a directory and the directories above it, each open to its owner's writes alone.
RegError makeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return ErrorSuccess;
    const auto slash = path.find_last_of('/');
    // Only a missing parent leads to the recursion, which ends at the top directory or at a
    // relative path without a slash.
    if (errno != ENOENT || slash == std::string::npos || slash == 0) return fromErrno(errno);
    if (const RegError rc = makeDirectory(path.substr(0, slash)); rc != ErrorSuccess) return rc;
    // EEXIST is success here too: another process may have made the directory in the meantime.
    // Whether it really is a directory shows when openFolder opens it.
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return ErrorSuccess;
    return fromErrno(errno);
}

}  // namespace

// Opens nothing yet; each operation opens the folder afresh and so sees its present state.
HiveFile::HiveFile(std::string folder, RootKey root, std::u16string base)
    : folder_(std::move(folder)), root_(root), base_(std::move(base)) {}

std::string HiveFile::path() const { return folder_ + '/' + std::string(fileName(root_)); }

// O_NOFOLLOW covers the last component alone; links higher up in the path are followed.
UniqueFd HiveFile::openFolder() const {
    UniqueFd fd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd || (errno != ELOOP && errno != ENOTDIR)) return fd;
    // A link refused by O_NOFOLLOW says ENOTDIR where O_DIRECTORY is asked for too.
    const int error = errno;
    struct stat st {};
    const bool link = ::lstat(folder_.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (link) traceError(format("Registry folder %s is a symbolic link: not used", folder_));
    // A link becomes ELOOP and so denied access, while a plain file in the folder's place keeps
    // ENOTDIR, which load treats as a missing folder.
    errno = link ? ELOOP : error;
    return fd;
}

Expected<Hive, RegError> HiveFile::load() const {
    const UniqueFd folder = openFolder();
    if (!folder) {
        // Nothing written yet is not an error: readers get an empty hive, and the folder is not
        // made for them.
        if (errno == ENOENT || errno == ENOTDIR) return Hive(std::u16string(rootName(root_)), base_);
        return Unexpected(errno == EACCES || errno == ELOOP ? ErrorAccessDenied : ErrorReadFault);
    }
    return loadIn(folder.get());
}

// Works on a folder already open, so that update checks, locks, reads and writes one and the same
// directory even if the path is changed meanwhile.
Expected<Hive, RegError> HiveFile::loadIn(int folder) const {
    const std::string file = path();
    const UniqueFd fd = openFileIn(folder, std::string(fileName(root_)), file);
    if (!fd) {
        if (errno == ENOENT) return Hive(std::u16string(rootName(root_)), base_);
        return Unexpected(errno == EACCES || errno == ELOOP ? ErrorAccessDenied : ErrorReadFault);
    }
    std::string text;
    if (!readAll(fd.get(), text)) return Unexpected(ErrorReadFault);
    auto parsed = Hive::parse(text, rootName(root_), base_);
    if (!parsed) {
        const HiveParseError& error = parsed.error();
        traceError(format("Registry file %s cannot be read: line %lu: %s", file, static_cast<unsigned long>(error.line),
                          error.reason));
        // As update gives up on this error before writing, a file that cannot be parsed is left as
        // it is for someone to repair.
        return Unexpected(ErrorBadDb);
    }
    return std::move(parsed).value();
}

std::optional<RegistryDamage> HiveFile::damage() const {
    const UniqueFd folder = openFolder();
    const UniqueFd fd = folder ? openFileIn(folder.get(), std::string(fileName(root_)), path()) : UniqueFd();
    std::string text;
    // A file that is missing or cannot be read is not damage; only text that fails to parse is.
    // Unlike loadIn, this returns the line and reason instead of tracing them.
    if (!fd || !readAll(fd.get(), text)) return std::nullopt;
    const auto parsed = Hive::parse(text, rootName(root_), base_);
    if (parsed) return std::nullopt;
    return RegistryDamage{path(), parsed.error().line, parsed.error().reason};
}

std::optional<RegistryDistrust> HiveFile::distrust() const {
    const UniqueFd folder = openFolder();
    if (!folder) return std::nullopt;
    // Opened directly and not through openFileIn, so that asking does not trace a refused link.
    const UniqueFd file(
        ::openat(folder.get(), std::string(fileName(root_)).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return std::nullopt;  // nothing there is read
    struct stat st {};
    // The folder comes first because whoever can write it can swap the file, whatever the file's
    // own mode says.
    if (::fstat(folder.get(), &st) == 0) {
        if (auto writer = otherWriter(st)) return RegistryDistrust{folder_, std::move(*writer)};
    }
    if (::fstat(file.get(), &st) == 0) {
        if (auto writer = otherWriter(st)) return RegistryDistrust{path(), std::move(*writer)};
    }
    return std::nullopt;
}

// Does not make the folder, unlike update, so a folder that is still missing gives an error here.
RegError HiveFile::checkWritable() const {
    const UniqueFd folder = openFolder();
    if (!folder) return fromErrno(errno);
    return checkWritableIn(folder.get());
}

RegError HiveFile::checkWritableIn(int folder) const {
    // Creating and renaming files takes both write and search rights on the folder. AT_EACCESS
    // asks for the effective user, the one that the later calls act as.
    if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) return fromErrno(errno);
    // The rename in replace needs no write right on the old file, so without this test an ordinary
    // user's read-only hive would be overwritten all the same. A missing file is fine, as the
    // first write makes it.
    if (::faccessat(folder, std::string(fileName(root_)).c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
        errno != ENOENT)
        return fromErrno(errno);
    // Root too writes only its own folders: in a folder another user can
    // write, that user could swap the files under it.
    struct stat st {};
    if (::fstat(folder, &st) != 0) return fromErrno(errno);
    if (st.st_uid != ::geteuid()) {
        traceError(format("Registry folder %s belongs to the user %s: written only as that user", folder_,
                          userName(st.st_uid)));
        return ErrorAccessDenied;
    }
    // The owner is already known to be this user, so what can still be found here is write access
    // for the group or for everyone.
    if (const auto writer = otherWriter(st)) {
        traceError(format("Registry folder %s can be written by %s: not written", folder_, *writer));
        return ErrorAccessDenied;
    }
    return ErrorSuccess;
}

RegError HiveFile::update(const Change& change) {
    if (const RegError rc = makeDirectory(folder_); rc != ErrorSuccess) return rc;
    const UniqueFd folder = openFolder();
    if (!folder) return fromErrno(errno);
    if (const RegError rc = checkWritableIn(folder.get()); rc != ErrorSuccess) return rc;
    // Holds the lock until update returns by any path, as closing the descriptor releases it.
    UniqueFd held;
    if (const RegError rc = lock(folder.get(), held); rc != ErrorSuccess) return rc;

    auto hive = loadIn(folder.get());
    if (!hive) return hive.error();
    bool changed = false;
    // When the function fails or leaves changed false, the file is not touched; in the second case
    // the result is ErrorSuccess.
    if (const RegError rc = change(*hive, changed); rc != ErrorSuccess || !changed) return rc;
    // A missing file reads as an empty hive, so removing it says the same as writing one without
    // sections.
    if (hive->empty()) return remove(folder.get());
    return replace(folder.get(), hive->toText());
}

RegError HiveFile::lock(int folder, UniqueFd& held) const {
    const std::string name = lockName(root_);
    const std::string lockPath = folder_ + '/' + name;
    // Attempts that never wait, for a bounded time: a writer that holds the lock for ever cannot hold this one.
    const auto end = std::chrono::steady_clock::now() + lockTimeout;
    for (;;) {
        // Only the registry's owner may open the lock file, so no other user can hold writers up.
        UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            const int error = errno;
            if (error == ELOOP) traceError(format("Registry file %s is a symbolic link: not used", lockPath));
            return fromErrno(error);
        }
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0) return fromErrno(errno);
        if (!S_ISREG(opened.st_mode)) {
            traceError(format("Registry file %s is not a regular file: not used", lockPath));
            return ErrorAccessDenied;
        }
        // flock works on any open descriptor, even one opened for reading, so a lock file with a
        // wider mode such as 0644 is narrowed to its owner.
        if (opened.st_uid == ::geteuid() && (opened.st_mode & 077) != 0) ::fchmod(fd.get(), 0600);

        bool locked = false;
        while (!locked) {
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
                locked = true;
            } else if (errno == EINTR) {
                continue;
            } else if (errno != EWOULDBLOCK) {
                return fromErrno(errno);
            } else if (std::chrono::steady_clock::now() >= end) {
                traceError(format("Registry file %s stays locked by another writer", lockPath));
                return ErrorLockViolation;
            } else {
                std::this_thread::sleep_for(lockRetry);
            }
        }
        // A writer that removed an emptied hive removed its lock file too: the
        // lock of a file no longer in the folder keeps nobody out.
        struct stat current {};
        // Device and inode together identify a file. If the name now leads to another file or to
        // none, the descriptor closes at the end of this pass and the next one opens or makes the
        // lock file anew.
        if (::fstatat(folder, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 && current.st_dev == opened.st_dev &&
            current.st_ino == opened.st_ino) {
            held = std::move(fd);
            return ErrorSuccess;
        }
    }
}

// Writes the whole text to a temporary file in the same folder and renames it over the hive, so a
// reader that takes no lock finds either the old content or the new, not a part.
RegError HiveFile::replace(int folder, const std::string& text) const {
    const std::string name(fileName(root_));
    removeStaleTemporaries(folder, temporaryPrefix(root_));

    mode_t mode = 0644;  // the machine's settings are readable by every user
    struct stat current {};
    // An existing hive keeps its permission bits, which would otherwise go back to 0644 at each
    // write.
    if (::fstatat(folder, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(current.st_mode))
        mode = current.st_mode & 07777;

    std::string temporary;
    UniqueFd fd;
    for (int attempt = 0; !fd && attempt < 100; ++attempt) {
        temporary = temporaryPrefix(root_) + randomSuffix();
        // The file stays at 0600 until its text is complete. A name already taken gives EEXIST and
        // another suffix is tried; any other error ends the attempts.
        fd.reset(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST) break;
    }
    if (!fd) return fromErrno(errno);
    // The order matters: the data is flushed before the rename, so that a crash does not leave the
    // hive's name on a file with missing content. The first step that fails skips the rest, and
    // the old hive stays.
    const bool written = writeAll(fd.get(), text) && ::fchmod(fd.get(), mode) == 0 && ::fsync(fd.get()) == 0 &&
                         fd.close() && ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
    if (!written) {
        // Saved before the clean-up, whose unlinkat may set errno itself.
        const int error = errno;
        ::unlinkat(folder, temporary.c_str(), 0);
        return fromErrno(error);
    }
    // The rename itself lasts only once the folder is on disk.
    ::fsync(folder);
    return ErrorSuccess;
}

RegError HiveFile::remove(int folder) const {
    // The hive goes before the lock file. The other way round, a new writer could lock a fresh
    // file and store its hive, only to have it deleted here.
    if (::unlinkat(folder, std::string(fileName(root_)).c_str(), 0) != 0 && errno != ENOENT) return fromErrno(errno);
    ::unlinkat(folder, lockName(root_).c_str(), 0);
    ::fsync(folder);
    return ErrorSuccess;
}

}  // namespace qv::platform
