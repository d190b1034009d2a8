/*
 * Keeps the registry in hive files below one directory. A key path is normalized first, then
 * hiveOfNormalized picks the hive: a service's own folder for keys under the services path, the
 * common directory for the rest. Opening or creating a key checks it in that hive and returns a
 * FileRegistryKey, which holds the hive file and the path but no content. Its reads load the hive
 * again and its changes run inside HiveFile::update, so an open key can find that it has been
 * deleted meanwhile.
 */
#include "support/platform/linux/FileRegistry.h"

#include <algorithm>
#include <cstdlib>

namespace qv::platform {

namespace {

// The closing backslash matters: whatever follows this prefix starts directly with the service
// name.
constexpr std::u16string_view servicesPath = u"System\\CurrentControlSet\\Services\\";

// The folder of a service's key: its name in lower case, when that is a plain
// file name (ASCII letters, digits, '_', '-' and '.', not first).
std::optional<std::string> serviceFolder(std::u16string_view name) {
    // Refusing a leading dot also rules out "." and "..", which would lead out of the service's
    // folder; 255 is the longest file name Linux file systems commonly take.
    if (name.empty() || name.size() > 255 || name.front() == u'.') return std::nullopt;
    std::string folder;
    for (const char16_t c : name) {
        if (c >= u'A' && c <= u'Z') {
            // Key names ignore case but Linux file names do not, so "Spooler" and "SPOOLER" must
            // both give "spooler".
            folder += static_cast<char>(c - u'A' + 'a');
        } else if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-' || c == u'.') {
            folder += static_cast<char>(c);
        } else {
            // One unsuitable character, a slash or a space for example, rejects the whole name,
            // and the caller then uses the common hive.
            return std::nullopt;
        }
    }
    return folder;
}

// An open key that remembers where its content is. Each query or change looks the path up afresh,
// and the changing methods need KeyAccess::All.
class FileRegistryKey final : public RegistryKey {
public:
    FileRegistryKey(HiveFile hive, std::u16string path, KeyAccess access)
        : hive_(std::move(hive)), path_(std::move(path)), access_(access) {}

    RegError queryValue(const RegName& name, ValueType* type, std::byte* data, std::uint32_t* size) override {
        if (data && !size) return ErrorInvalidParameter;
        auto hive = hive_.load();
        if (!hive) return hive.error();
        if (!hive->hasKey(path_)) return ErrorKeyDeleted;
        HiveKey* key = hive->findKey(path_);
        // A path that hasKey accepts but findKey has no entry for is treated as a key without
        // values, not as a deleted one.
        const HiveValue* value = key ? key->findValue(name.view()) : nullptr;
        if (!value) return ErrorFileNotFound;
        if (type) *type = value->type;
        const auto needed = static_cast<std::uint32_t>(value->data.size());
        if (data) {
            // With 6 bytes stored and a buffer of 4, *size becomes 6 and nothing is copied, so the
            // caller can retry with enough room. The type has been filled in by then.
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
        return hive_.update([&](Hive& hive, bool& changed) {
            // Must come before addKey, which createKey uses to make keys: without this test a
            // write through an old handle would bring a deleted key back.
            if (!hive.hasKey(path_)) return ErrorKeyDeleted;
            HiveKey& key = hive.addKey(path_);
            if (HiveValue* value = key.findValue(name.view())) {
                // Writing what is already there leaves changed unset.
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
        // Every name is checked before the update starts, so a bad one late in the list is refused
        // before any value is touched.
        for (const NamedValue& named : values) {
            if (const RegError rc = checkValueName(RegName(named.name).view()); rc != ErrorSuccess) return rc;
        }
        // All values go into a single update, unlike the default, which makes a separate setValue
        // call for each.
        return hive_.update([&](Hive& hive, bool& changed) {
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
        return hive_.update([&](Hive& hive, bool& changed) {
            if (!hive.hasKey(path_)) return ErrorKeyDeleted;
            HiveKey* key = hive.findKey(path_);
            HiveValue* value = key ? key->findValue(name.view()) : nullptr;
            if (!value) return ErrorFileNotFound;
            // findValue returns a pointer into the values vector, so subtracting data() gives the
            // index: the third value is erased at begin() + 2.
            key->values.erase(key->values.begin() + (value - key->values.data()));
            changed = true;
            return ErrorSuccess;
        });
    }

private:
    HiveFile hive_;
    std::u16string path_;
    KeyAccess access_;
};

}  // namespace

std::string FileRegistry::directoryFromEnvironment() {
    const char* directory = std::getenv("QUORVANE_REGISTRY");
    // An empty variable counts the same as an unset one.
    return directory && *directory ? directory : "/var/lib/quorvane/registry";
}

FileRegistry::FileRegistry(std::string directory) : directory_(std::move(directory)) {}

// The path must already be normalized. For a service Foo, the path
// System\CurrentControlSet\Services\Foo\Parameters leaves "Foo\Parameters" after the prefix; the
// name is "Foo", the folder "foo", and the hive is given the path up to and including Foo. Subkeys
// therefore share the hive of their service.
HiveFile FileRegistry::hiveOfNormalized(RootKey root, std::u16string_view path) const {
    // The path has to be longer than the prefix, so the services key itself stays in the common
    // hive.
    if (path.size() > servicesPath.size() && sameName(path.substr(0, servicesPath.size()), servicesPath)) {
        const std::u16string_view rest = path.substr(servicesPath.size());
        const std::u16string_view name = rest.substr(0, rest.find(u'\\'));
        if (const auto folder = serviceFolder(name)) {
            return HiveFile(directory_ + '/' + *folder, root,
                            std::u16string(path.substr(0, servicesPath.size() + name.size())));
        }
    }
    return HiveFile(directory_, root, {});
}

Expected<HiveFile, RegError> FileRegistry::hiveOf(RootKey root, const RegName& key) const {
    const auto normalized = normalizeKeyPath(key.view());
    if (!normalized) return Unexpected(normalized.error());
    return hiveOfNormalized(root, *normalized);
}

Expected<Hive, RegError> FileRegistry::load(RootKey root, const RegName& key) const {
    const auto hive = hiveOf(root, key);
    if (!hive) return Unexpected(hive.error());
    return hive->load();
}

KeyResult FileRegistry::openKey(RootKey root, const RegName& path, KeyAccess access) {
    auto normalized = normalizeKeyPath(path.view());
    if (!normalized) return Unexpected(normalized.error());
    HiveFile hive = hiveOfNormalized(root, *normalized);
    const auto content = hive.load();
    if (!content) return Unexpected(content.error());
    // A missing key is reported before write access is tested, so the caller gets
    // ErrorFileNotFound even where it could not write.
    if (!content->hasKey(*normalized)) return Unexpected(ErrorFileNotFound);
    if (access == KeyAccess::All) {
        if (const RegError rc = hive.checkWritable(); rc != ErrorSuccess) return Unexpected(rc);
    }
    return std::make_unique<FileRegistryKey>(std::move(hive), std::move(normalized).value(), access);
}

KeyResult FileRegistry::createKey(RootKey root, const RegName& path) {
    auto normalized = normalizeKeyPath(path.view());
    if (!normalized) return Unexpected(normalized.error());
    HiveFile hive = hiveOfNormalized(root, *normalized);
    const RegError rc = hive.update([&](Hive& content, bool& changed) {
        // An existing key is opened as it is, with changed left unset.
        if (!content.hasKey(*normalized)) {
            content.addKey(*normalized);
            changed = true;
        }
        return ErrorSuccess;
    });
    if (rc != ErrorSuccess) return Unexpected(rc);
    return std::make_unique<FileRegistryKey>(std::move(hive), std::move(normalized).value(), KeyAccess::All);
}

RegError FileRegistry::deleteKey(RootKey root, const RegName& path) {
    const auto normalized = normalizeKeyPath(path.view());
    if (!normalized) return normalized.error();
    if (normalized->empty()) return ErrorAccessDenied;  // the root itself stays
    HiveFile hive = hiveOfNormalized(root, *normalized);
    // Answers a missing key or an unreadable store without starting an update.
    if (const auto content = hive.load(); !content || !content->hasKey(*normalized))
        return content ? ErrorFileNotFound : content.error();
    return hive.update([&](Hive& content, bool& changed) {
        changed = content.removeKey(*normalized);
        // The key may have gone since the load above, so the result of removeKey decides.
        return changed ? ErrorSuccess : ErrorFileNotFound;
    });
}

std::optional<RegistryDamage> FileRegistry::damage(RootKey root, const RegName& key) const {
    const auto hive = hiveOf(root, key);
    // A path that cannot be normalized belongs to no store, so there is nothing to report.
    return hive ? hive->damage() : std::nullopt;
}

std::optional<RegistryDistrust> FileRegistry::distrust(RootKey root, const RegName& key) const {
    const auto hive = hiveOf(root, key);
    return hive ? hive->distrust() : std::nullopt;
}

Registry& systemRegistry() {
    // Built on the first call and shared by all later ones, so a change to the environment
    // variable after that has no effect.
    static FileRegistry registry(FileRegistry::directoryFromEnvironment());
    return registry;
}

}  // namespace qv::platform
