#pragma once
// The registry on Linux: REGEDIT4 text files (HiveFile) in one directory.
// The machine's hive, HKLM.reg, keeps every key but the services' own: the
// key of a service, System\CurrentControlSet\Services\NAME, is kept with
// every key below it in NAME/HKLM.reg (NAME in lower case), a folder of its
// own that can belong to the user the service runs as, so that a service
// writes its own key and nothing else. Every read re-reads the file, so other
// processes' writes are seen at once.

#include <chrono>
#include <string>
#include <string_view>

#include "support/platform/Registry.h"
#include "support/platform/linux/HiveFile.h"

namespace qv::platform {

class FileRegistry final : public Registry {
public:
    static constexpr std::chrono::milliseconds lockTimeout = HiveFile::lockTimeout;

    // The directory named by QUORVANE_REGISTRY, /var/lib/quorvane/registry
    // when it is unset or empty.
    static std::string directoryFromEnvironment();

    // The directory is made on the first write when it is missing.
    explicit FileRegistry(std::string directory);

    KeyResult openKey(RootKey root, const RegName& path, KeyAccess access) override;
    KeyResult createKey(RootKey root, const RegName& path) override;
    // As RegDeleteTree on the key itself: takes out the key and every key
    // below it that its file keeps (a service's folder is not touched by
    // deleting a key above it); ErrorFileNotFound when it does not exist.
    RegError deleteKey(RootKey root, const RegName& path);
    std::optional<RegistryDamage> damage(RootKey root, const RegName& key) const override;
    std::optional<RegistryDistrust> distrust(RootKey root, const RegName& key) const override;

    // The file that keeps a key; a path that is not a key path gives its error.
    Expected<HiveFile, RegError> hiveOf(RootKey root, const RegName& key) const;
    // The current content of the file that keeps a key.
    Expected<Hive, RegError> load(RootKey root, const RegName& key) const;

private:
    HiveFile hiveOfNormalized(RootKey root, std::u16string_view path) const;

    std::string directory_;
};

}  // namespace qv::platform
