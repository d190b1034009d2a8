#pragma once
// The registry on Linux: one REGEDIT4 text file per root (HKLM.reg) in one
// directory. Every write re-reads the file under an exclusive lock and
// replaces it whole (temporary file, fsync, rename), so a crash never leaves a
// torn file and no process loses another's write; every read re-reads the
// file, so other processes' writes are seen at once. A file that does not
// parse is never written over.

#include <chrono>
#include <functional>
#include <string>

#include "support/platform/Registry.h"
#include "support/platform/linux/Hive.h"

namespace qv::platform {

class FileRegistry final : public Registry {
public:
    static constexpr std::chrono::milliseconds lockTimeout{2000};
    static constexpr std::chrono::milliseconds lockRetry{20};

    // The directory named by QUORVANE_REGISTRY, /var/lib/quorvane/registry
    // when it is unset or empty.
    static std::string directoryFromEnvironment();

    // The directory is made on the first write when it is missing.
    explicit FileRegistry(std::string directory);

    // Keys opened here refer to this registry and must not outlive it.
    KeyResult openKey(RootKey root, const RegName& path, KeyAccess access) override;
    KeyResult createKey(RootKey root, const RegName& path) override;
    std::optional<RegistryDamage> damage(RootKey root) const override;

    std::string hivePath(RootKey root) const;

    // The current content of a root; a missing file is an empty hive.
    Expected<Hive, RegError> load(RootKey root) const;
    // Applies change to the current content under the lock and writes the
    // result when change reports a change and succeeds.
    using Change = std::function<RegError(Hive& hive, bool& changed)>;
    RegError update(RootKey root, const Change& change);
    // ErrorAccessDenied when this process may not write the root's file.
    RegError checkWritable(RootKey root) const;

private:
    // Takes the exclusive lock on fd, waiting at most lockTimeout.
    static RegError takeLock(int fd, const std::string& lockPath);
    RegError replaceHive(RootKey root, const std::string& text);

    std::string directory_;
};

}  // namespace qv::platform
