#pragma once
// The drive-mapping agent's registry access: a key opened or created under a
// root hands out values by name, through which a DWORD, a truth value or a
// string is read or written. The key handle is shared by the key and its
// values and is closed when the last of them lets go.
//
// Reads leave the target as it is when the value is missing, of another type
// or too large, so callers set the default first; writes fail silently.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/platform/Registry.h"

namespace qv {

class CRegistryValue {
public:
    CRegistryValue(std::shared_ptr<platform::RegistryKey> key, std::u16string name);
    CRegistryValue(const CRegistryValue&) = default;
    CRegistryValue& operator=(const CRegistryValue&) = default;

    void readDword(std::uint32_t& target) const;
    void readBool(bool& target) const;
    void readString(std::u16string& target) const;

    void writeDword(std::uint32_t value) const;
    void writeBool(bool value) const;
    void writeString(std::u16string_view text) const;

private:
    std::optional<std::uint32_t> queryDword() const;

    std::shared_ptr<platform::RegistryKey> key_;
    std::u16string name_;
};

class CRegistryKey {
public:
    explicit CRegistryKey(platform::Registry& registry = platform::systemRegistry());
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // Opens the key with full access, creating it when missing; a failure is
    // traced and leaves the object without a key.
    bool create(platform::RootKey root, std::u16string_view path);
    // Opens an existing key, for reading only or with full access.
    bool open(platform::RootKey root, std::u16string_view path, bool readOnly);

    // The value of that name; taken from a key object without a key, it does nothing.
    CRegistryValue operator[](std::u16string_view name) const;

private:
    platform::Registry& registry_;
    std::shared_ptr<platform::RegistryKey> key_;
};

}  // namespace qv
