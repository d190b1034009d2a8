#pragma once
// One hive file (HKLM.reg) in its folder, beside its lock file, always
// reached through a descriptor of the folder opened without following a link.
// It is read only when it is a regular file, never through a link. It is
// written only in a folder that belongs to this process's user and that no
// other user can write, so that nobody can swap a file under a writer (root
// included): every write re-reads the file under the lock and replaces it
// whole (temporary file, fsync, rename), so a crash never leaves a torn file
// and no process loses another's write; a hive left without keys is removed
// with its lock file. A file that does not parse is never written over.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "support/platform/Registry.h"
#include "support/platform/linux/Hive.h"
#include "support/platform/linux/UniqueFd.h"

namespace qv::platform {

class HiveFile {
public:
    static constexpr std::chrono::milliseconds lockTimeout{2000};
    static constexpr std::chrono::milliseconds lockRetry{20};

    // base is the key whose subtree the file keeps; empty, the whole root.
    HiveFile(std::string folder, RootKey root, std::u16string base);

    const std::string& folder() const { return folder_; }
    std::string path() const;

    // The current content; a missing folder or file is an empty hive.
    Expected<Hive, RegError> load() const;
    // Where and why the file does not parse, when it does not.
    std::optional<RegistryDamage> damage() const;
    // Who besides root and this process's user could change the file, through
    // the file or its folder, when someone could; nothing for a missing file.
    std::optional<RegistryDistrust> distrust() const;
    // ErrorAccessDenied when this process may not write the file.
    RegError checkWritable() const;

    // Applies change to the current content under the lock and writes the
    // result when change reports a change and succeeds; the folder (and the
    // directories above it) is made, open to its owner's writes alone, when
    // missing.
    using Change = std::function<RegError(Hive& hive, bool& changed)>;
    RegError update(const Change& change);

private:
    UniqueFd openFolder() const;
    Expected<Hive, RegError> loadIn(int folder) const;
    RegError checkWritableIn(int folder) const;
    // Takes the exclusive lock, waiting at most lockTimeout.
    RegError lock(int folder, UniqueFd& held) const;
    RegError replace(int folder, const std::string& text) const;
    RegError remove(int folder) const;

    std::string folder_;
    RootKey root_;
    std::u16string base_;
};

}  // namespace qv::platform
