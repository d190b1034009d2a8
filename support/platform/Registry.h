#pragma once
// The registry as the agents use it, with Windows semantics: keys under a root,
// typed values stored as the bytes Windows stores (strings UTF-16LE with their
// terminating zero), Windows error codes, key and value names compared without
// regard to case. Names may be given as 8-bit (UTF-8) or UTF-16 text.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error/Expected.h"
#include "support/text/Utf.h"

namespace qv::platform {

// Windows error codes as the registry functions return them.
using RegError = std::int32_t;
inline constexpr RegError ErrorSuccess = 0;
inline constexpr RegError ErrorFileNotFound = 2;
inline constexpr RegError ErrorAccessDenied = 5;
inline constexpr RegError ErrorInvalidData = 13;
inline constexpr RegError ErrorReadFault = 30;
inline constexpr RegError ErrorGenFailure = 31;
inline constexpr RegError ErrorLockViolation = 33;  // another writer holds the registry
inline constexpr RegError ErrorInvalidParameter = 87;
inline constexpr RegError ErrorDiskFull = 112;
inline constexpr RegError ErrorBadPathname = 161;
inline constexpr RegError ErrorMoreData = 234;
inline constexpr RegError ErrorBadDb = 1009;  // the registry file is corrupt
inline constexpr RegError ErrorKeyDeleted = 1018;

// Value types, with their Windows numbers; other numbers are kept as they are.
using ValueType = std::uint32_t;
inline constexpr ValueType RegNone = 0;
inline constexpr ValueType RegSz = 1;
inline constexpr ValueType RegExpandSz = 2;
inline constexpr ValueType RegBinary = 3;
inline constexpr ValueType RegDword = 4;
inline constexpr ValueType RegMultiSz = 7;

enum class RootKey {
    LocalMachine,  // HKEY_LOCAL_MACHINE
};

enum class KeyAccess {
    Read,  // KEY_READ
    All,   // KEY_ALL_ACCESS
};

// A key path ("SOFTWARE\Quorvane\Velgrade") or value name, taken from either
// text type and held as UTF-16.
class RegName {
public:
    template <class T>
    requires std::convertible_to<const T&, std::u16string_view> RegName(const T& text)
        : text_(std::u16string_view(text)) {}  // NOLINT(google-explicit-constructor)
    template <class T>
    requires std::convertible_to<const T&, std::string_view> RegName(const T& text)
        : text_(toUtf16(std::string_view(text))) {}  // NOLINT(google-explicit-constructor)

    std::u16string_view view() const { return text_; }

private:
    std::u16string text_;
};

// A value's type and data, as stored.
struct RegValue {
    ValueType type = RegNone;
    std::vector<std::byte> data;
};

// A value to set, with its name.
struct NamedValue {
    std::string name;
    RegValue value;
};

// Why a key's store cannot be read: where, and what is wrong there.
struct RegistryDamage {
    std::string file;
    std::size_t line = 0;
    std::string reason;
};

// Why a reader does not believe a key's store: the file or folder, and who
// besides root and the reader's own user could change it ("the user
// quorvane", "the group staff", "every user").
struct RegistryDistrust {
    std::string file;
    std::string writer;
};

// An open key; destroying it closes it.
class RegistryKey {
public:
    virtual ~RegistryKey() = default;

    // As RegQueryValueEx: with data null only the type and size are asked for;
    // otherwise *size is the buffer's size in bytes and becomes the value's
    // size; a buffer too small gives ErrorMoreData. type may be null.
    virtual RegError queryValue(const RegName& name, ValueType* type, std::byte* data, std::uint32_t* size) = 0;
    virtual RegError setValue(const RegName& name, ValueType type, std::span<const std::byte> data) = 0;
    virtual RegError deleteValue(const RegName& name) = 0;
    // Sets every value or none: a reader sees the old set or the new one,
    // never a part. This default sets them one by one and suits a store that
    // has no such update.
    virtual RegError setValues(std::span<const NamedValue> values);

    // The whole value in one call.
    Expected<RegValue, RegError> readValue(const RegName& name);
};

// An open key, or the Windows error code of the failure.
using KeyResult = Expected<std::unique_ptr<RegistryKey>, RegError>;

class Registry {
public:
    virtual ~Registry() = default;

    // As RegOpenKeyEx: an empty path opens the root itself.
    virtual KeyResult openKey(RootKey root, const RegName& path, KeyAccess access) = 0;
    // As RegCreateKeyEx with KEY_ALL_ACCESS: opens the key, creating it and
    // its missing parents.
    virtual KeyResult createKey(RootKey root, const RegName& path) = 0;
    // What makes the store of a key unreadable, when something does; a store
    // that cannot be damaged that way says nothing.
    virtual std::optional<RegistryDamage> damage(RootKey /*root*/, const RegName& /*key*/) const {
        return std::nullopt;
    }
    // Who other than root and this process's user could change the store of a
    // key, when someone could; a store guarded by its system says nothing.
    virtual std::optional<RegistryDistrust> distrust(RootKey /*root*/, const RegName& /*key*/) const {
        return std::nullopt;
    }
};

// The machine's registry.
Registry& systemRegistry();

// The bytes of value data in the forms Windows stores them.
std::vector<std::byte> regSzBytes(std::u16string_view text);  // UTF-16LE and a zero character
std::vector<std::byte> regSzBytes(std::string_view utf8);
std::vector<std::byte> regMultiSzBytes(std::span<const std::u16string> strings);
std::vector<std::byte> regDwordBytes(std::uint32_t value);  // little-endian
// The UTF-16 code units of value data, little-endian; an odd last byte is left out.
std::u16string regUnits(std::span<const std::byte> data);
// The UTF-16 text of string data, up to its first zero character.
std::u16string regSzText(std::span<const std::byte> data);
std::string regSzUtf8(std::span<const std::byte> data);
// The strings of multi-string data, up to the empty string that ends the list.
std::vector<std::u16string> regMultiSzStrings(std::span<const std::byte> data);

}  // namespace qv::platform
