/*
 * Turns registry values into typed settings and back. A key object gets a handle from the registry
 * and holds it as a shared pointer; indexing copies that pointer and a name into a value object,
 * which queries or sets through the handle on each call. Opening the key object on another path
 * later does not redirect values already taken from it.
 */
#include "support/registry/RegistryKey.h"

#include <vector>

#include "support/trace/TraceLog.h"

namespace qv {

using namespace platform;

CRegistryValue::CRegistryValue(std::shared_ptr<RegistryKey> key, std::u16string name)
    : key_(std::move(key)), name_(std::move(name)) {}

std::optional<std::uint32_t> CRegistryValue::queryDword() const {
    if (!key_) return std::nullopt;
    std::byte data[4] = {};
    ValueType type = RegNone;
    std::uint32_t size = sizeof data;
    // A DWORD stored with fewer than four bytes is not taken for one.
    if (key_->queryValue(name_, &type, data, &size) != ErrorSuccess || type != RegDword || size != sizeof data) {
        return std::nullopt;
    }
    // The low byte comes first: 10 0E 00 00 becomes 0x0E10, 3600. Putting the number together by
    // shifts keeps the result independent of the host's byte order.
    return std::to_integer<std::uint32_t>(data[0]) | std::to_integer<std::uint32_t>(data[1]) << 8 |
           std::to_integer<std::uint32_t>(data[2]) << 16 | std::to_integer<std::uint32_t>(data[3]) << 24;
}

void CRegistryValue::readDword(std::uint32_t& target) const { target = queryDword().value_or(target); }

void CRegistryValue::readBool(bool& target) const {
    if (const auto value = queryDword()) target = *value != 0;
}

void CRegistryValue::readString(std::u16string& target) const {
    if (!key_) return;
    ValueType type = RegNone;
    std::uint32_t size = 0;
    // A null buffer asks only for type and size, so the real buffer can be fitted to the value.
    if (key_->queryValue(name_, &type, nullptr, &size) != ErrorSuccess) return;
    if (type != RegSz && type != RegExpandSz && type != RegMultiSz) return;
    // Less than one whole character; going on with none would let characters - 1 wrap around below
    // zero.
    if (size < 2) return;
    const std::size_t characters = size / 2;
    std::vector<std::byte> data(characters * 2);
    // A buffer of whole characters: an odd size, or a value grown since, does not fit and reads nothing.
    std::uint32_t bufferSize = static_cast<std::uint32_t>(data.size());
    if (key_->queryValue(name_, &type, data.data(), &bufferSize) != ErrorSuccess) return;
    // The value may have been replaced between the two queries, so its type is checked again.
    if (type != RegSz && type != RegExpandSz && type != RegMultiSz) return;
    // The last character is taken for the terminator and dropped, whatever it is.
    target = regUnits(data).substr(0, characters - 1);
}

void CRegistryValue::writeDword(std::uint32_t value) const {
    if (key_) key_->setValue(name_, RegDword, regDwordBytes(value));
}

void CRegistryValue::writeBool(bool value) const { writeDword(value ? 1 : 0); }

void CRegistryValue::writeString(std::u16string_view text) const {
    if (key_) key_->setValue(name_, RegSz, regSzBytes(text));
}

CRegistryKey::CRegistryKey(Registry& registry) : registry_(registry) {}

bool CRegistryKey::create(RootKey root, std::u16string_view path) {
    // The old handle goes first, so a failed call never leaves this object on the previous key.
    key_.reset();
    auto key = registry_.createKey(root, path);
    if (!key) {
        trace(u"CRegistryKey::create failed for %s with %d", path, key.error());
        return false;
    }
    key_ = std::move(key).value();
    return true;
}

bool CRegistryKey::open(RootKey root, std::u16string_view path, bool readOnly) {
    key_.reset();
    auto key = registry_.openKey(root, path, readOnly ? KeyAccess::Read : KeyAccess::All);
    // Unlike create, a failure is not traced; the return value alone tells of it.
    if (!key) return false;
    key_ = std::move(key).value();
    return true;
}

CRegistryValue CRegistryKey::operator[](std::u16string_view name) const {
    return CRegistryValue(key_, std::u16string(name));
}

}  // namespace qv
