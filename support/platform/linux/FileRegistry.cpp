#include "support/platform/linux/FileRegistry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/platform/linux/FdIo.h"
#include "support/platform/linux/UniqueDir.h"
#include "support/platform/linux/UniqueFd.h"
#include "support/trace/TraceLog.h"

namespace qv::platform {

namespace {

constexpr std::u16string_view rootName(RootKey) { return u"HKEY_LOCAL_MACHINE"; }
constexpr std::string_view fileName(RootKey) { return "HKLM.reg"; }

RegError fromErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS: return ErrorAccessDenied;
        case ENOSPC:
        case EDQUOT: return ErrorDiskFull;
        default: return ErrorGenFailure;
    }
}

// Removes what writers killed between creating and renaming left behind; only
// called under the lock, when no other writer can be at work.
void removeStaleTemporaries(const std::string& directory, const std::string& prefix) {
    UniqueDir dir = UniqueDir::open(directory.c_str());
    if (!dir) return;
    while (const dirent* entry = dir.next()) {
        if (std::string_view(entry->d_name).starts_with(prefix)) ::unlinkat(dir.fd(), entry->d_name, 0);
    }
}

class FileRegistryKey final : public RegistryKey {
public:
    FileRegistryKey(FileRegistry& registry, RootKey root, std::u16string path, KeyAccess access)
        : registry_(registry), root_(root), path_(std::move(path)), access_(access) {}

    RegError queryValue(const RegName& name, ValueType* type, std::byte* data, std::uint32_t* size) override {
        if (data && !size) return ErrorInvalidParameter;
        auto hive = registry_.load(root_);
        if (!hive) return hive.error();
        if (!hive->hasKey(path_)) return ErrorKeyDeleted;
        HiveKey* key = hive->findKey(path_);
        const HiveValue* value = key ? key->findValue(name.view()) : nullptr;
        if (!value) return ErrorFileNotFound;
        if (type) *type = value->type;
        const auto needed = static_cast<std::uint32_t>(value->data.size());
        if (data) {
            if (*size < needed) {
                *size = needed;
                return ErrorMoreData;
            }
            std::copy(value->data.begin(), value->data.end(), data);
        }
        if (size) *size = needed;
        return ErrorSuccess;
    }

    RegError setValue(const RegName& name, ValueType type, std::span<const std::byte> data) override {
        if (access_ != KeyAccess::All) return ErrorAccessDenied;
        if (const RegError rc = checkValueName(name.view()); rc != ErrorSuccess) return rc;
        return registry_.update(root_, [&](Hive& hive, bool& changed) {
            if (!hive.hasKey(path_)) return ErrorKeyDeleted;
            HiveKey& key = hive.addKey(path_);
            if (HiveValue* value = key.findValue(name.view())) {
                if (value->type == type && std::ranges::equal(value->data, data)) return ErrorSuccess;
                value->type = type;
                value->data.assign(data.begin(), data.end());
            } else {
                key.values.push_back({std::u16string(name.view()), type, {data.begin(), data.end()}});
            }
            changed = true;
            return ErrorSuccess;
        });
    }

    RegError setValues(std::span<const NamedValue> values) override {
        if (access_ != KeyAccess::All) return ErrorAccessDenied;
        for (const NamedValue& named : values) {
            if (const RegError rc = checkValueName(RegName(named.name).view()); rc != ErrorSuccess) return rc;
        }
        return registry_.update(root_, [&](Hive& hive, bool& changed) {
            if (!hive.hasKey(path_)) return ErrorKeyDeleted;
            HiveKey& key = hive.addKey(path_);
            for (const NamedValue& named : values) {
                const std::u16string name = toUtf16(named.name);
                const RegValue& wanted = named.value;
                if (HiveValue* value = key.findValue(name)) {
                    if (value->type == wanted.type && value->data == wanted.data) continue;
                    value->type = wanted.type;
                    value->data = wanted.data;
                } else {
                    key.values.push_back({name, wanted.type, wanted.data});
                }
                changed = true;
            }
            return ErrorSuccess;
        });
    }

    RegError deleteValue(const RegName& name) override {
        if (access_ != KeyAccess::All) return ErrorAccessDenied;
        return registry_.update(root_, [&](Hive& hive, bool& changed) {
            if (!hive.hasKey(path_)) return ErrorKeyDeleted;
            HiveKey* key = hive.findKey(path_);
            HiveValue* value = key ? key->findValue(name.view()) : nullptr;
            if (!value) return ErrorFileNotFound;
            key->values.erase(key->values.begin() + (value - key->values.data()));
            changed = true;
            return ErrorSuccess;
        });
    }

private:
    FileRegistry& registry_;
    RootKey root_;
    std::u16string path_;
    KeyAccess access_;
};

}  // namespace

std::string FileRegistry::directoryFromEnvironment() {
    const char* directory = std::getenv("QUORVANE_REGISTRY");
    return directory && *directory ? directory : "/var/lib/quorvane/registry";
}

FileRegistry::FileRegistry(std::string directory) : directory_(std::move(directory)) {}

std::string FileRegistry::hivePath(RootKey root) const { return directory_ + '/' + std::string(fileName(root)); }

KeyResult FileRegistry::openKey(RootKey root, const RegName& path, KeyAccess access) {
    auto normalized = normalizeKeyPath(path.view());
    if (!normalized) return Unexpected(normalized.error());
    const auto hive = load(root);
    if (!hive) return Unexpected(hive.error());
    if (!hive->hasKey(*normalized)) return Unexpected(ErrorFileNotFound);
    if (access == KeyAccess::All) {
        if (const RegError rc = checkWritable(root); rc != ErrorSuccess) return Unexpected(rc);
    }
    return std::make_unique<FileRegistryKey>(*this, root, std::move(normalized).value(), access);
}

KeyResult FileRegistry::createKey(RootKey root, const RegName& path) {
    auto normalized = normalizeKeyPath(path.view());
    if (!normalized) return Unexpected(normalized.error());
    const RegError rc = update(root, [&](Hive& hive, bool& changed) {
        if (!hive.hasKey(*normalized)) {
            hive.addKey(*normalized);
            changed = true;
        }
        return ErrorSuccess;
    });
    if (rc != ErrorSuccess) return Unexpected(rc);
    return std::make_unique<FileRegistryKey>(*this, root, std::move(normalized).value(), KeyAccess::All);
}

std::optional<RegistryDamage> FileRegistry::damage(RootKey root) const {
    const std::string path = hivePath(root);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!fd || !readAll(fd.get(), text)) return std::nullopt;
    const auto parsed = Hive::parse(text, rootName(root));
    if (parsed) return std::nullopt;
    return RegistryDamage{path, parsed.error().line, parsed.error().reason};
}

Expected<Hive, RegError> FileRegistry::load(RootKey root) const {
    const std::string path = hivePath(root);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno != ENOENT && errno != ENOTDIR)
            return Unexpected(errno == EACCES ? ErrorAccessDenied : ErrorReadFault);
        return Hive(std::u16string(rootName(root)));
    }
    std::string text;
    if (!readAll(fd.get(), text)) return Unexpected(ErrorReadFault);
    auto parsed = Hive::parse(text, rootName(root));
    if (!parsed) {
        // Traced for both programs, whichever text type their sinks take.
        const HiveParseError& error = parsed.error();
        const auto line = static_cast<unsigned long>(error.line);
        traceAt(Error, "Registry file %s cannot be read: line %lu: %s", path, line, error.reason);
        traceAt(Error, u"Registry file %s cannot be read: line %lu: %s", toUtf16(path), line, toUtf16(error.reason));
        return Unexpected(ErrorBadDb);
    }
    return std::move(parsed).value();
}

RegError FileRegistry::checkWritable(RootKey root) const {
    if (::faccessat(AT_FDCWD, directory_.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return fromErrno(errno);
    if (::faccessat(AT_FDCWD, hivePath(root).c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        return fromErrno(errno);
    return ErrorSuccess;
}

RegError FileRegistry::update(RootKey root, const Change& change) {
    std::error_code made;
    std::filesystem::create_directories(directory_, made);
    if (made) return fromErrno(made.value());
    if (const RegError rc = checkWritable(root); rc != ErrorSuccess) return rc;

    const std::string lockPath = hivePath(root) + ".lock";
    // Only the registry's owner may open the lock file, so no other user can hold writers up.
    UniqueFd lock(::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return fromErrno(errno);
    struct stat lockStat {};
    if (::fstat(lock.get(), &lockStat) == 0 && lockStat.st_uid == ::geteuid() && (lockStat.st_mode & 077) != 0)
        ::fchmod(lock.get(), 0600);
    if (const RegError rc = takeLock(lock.get(), lockPath); rc != ErrorSuccess) return rc;

    auto hive = load(root);
    if (!hive) return hive.error();
    bool changed = false;
    if (const RegError rc = change(*hive, changed); rc != ErrorSuccess || !changed) return rc;
    return replaceHive(root, hive->toText());
}

RegError FileRegistry::takeLock(int fd, const std::string& lockPath) {
    // Attempts that never wait, for a bounded time: a writer that holds the lock for ever cannot hold this one.
    const auto end = std::chrono::steady_clock::now() + lockTimeout;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return ErrorSuccess;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return fromErrno(errno);
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(lockRetry);
    }
    traceAt(Error, "Registry file %s stays locked by another writer", lockPath);
    traceAt(Error, u"Registry file %s stays locked by another writer", toUtf16(lockPath));
    return ErrorLockViolation;
}

RegError FileRegistry::replaceHive(RootKey root, const std::string& text) {
    const std::string path = hivePath(root);
    const std::string prefix = std::string(fileName(root)) + ".tmp.";
    removeStaleTemporaries(directory_, prefix);

    mode_t mode = 0644;  // the machine's settings are readable by every user
    struct stat current {};
    if (::stat(path.c_str(), &current) == 0) mode = current.st_mode & 07777;

    std::string temporary = directory_ + '/' + prefix + "XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return fromErrno(errno);
    const bool written = writeAll(fd.get(), text) && ::fchmod(fd.get(), mode) == 0 && ::fsync(fd.get()) == 0 &&
                         fd.close() && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!written) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return fromErrno(error);
    }
    // The rename itself lasts only once the directory is on disk.
    UniqueFd dir(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return ErrorSuccess;
}

Registry& systemRegistry() {
    static FileRegistry registry(FileRegistry::directoryFromEnvironment());
    return registry;
}

}  // namespace qv::platform
