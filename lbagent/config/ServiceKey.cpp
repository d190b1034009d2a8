/*
 * Reads and writes single values of one service's registry key. Reads need an existing key, while
 * writes create a missing one. Failures come back as false or nothing, without the error code; a
 * caller that needs the code opens path() itself.
 */
#include "lbagent/config/ServiceKey.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace qv {

using platform::ErrorSuccess;

CServiceKey::CServiceKey(const std::string& name, platform::Registry& registry)
    : path_(std::string(servicesPath) + name), registry_(registry) {}

bool CServiceKey::exists(const std::string& value) const {
    const auto key = registry_.openKey(platform::RootKey::LocalMachine, path_, platform::KeyAccess::Read);
    // Null outputs ask only whether the value is there. A key that cannot be opened also gives
    // false.
    return key && (*key)->queryValue(value, nullptr, nullptr, nullptr) == ErrorSuccess;
}

std::optional<std::string> CServiceKey::readString(const std::string& value) const {
    const auto key = registry_.openKey(platform::RootKey::LocalMachine, path_, platform::KeyAccess::Read);
    if (!key) return std::nullopt;
    const auto read = (*key)->readValue(value);
    if (!read) return std::nullopt;
    const auto& [type, data] = *read;
    if (type == platform::RegSz || type == platform::RegExpandSz || type == platform::RegMultiSz)
        return platform::regSzUtf8(data);
    // Without a zero byte the whole data is taken. The bytes are not turned into digits: a DWORD
    // of 50 starts with the byte 0x32 and reads as "2".
    const auto end = std::find(data.begin(), data.end(), std::byte{0});
    return std::string(reinterpret_cast<const char*>(data.data()), static_cast<std::size_t>(end - data.begin()));
}

bool CServiceKey::writeString(const std::string& value, const std::string& text) {
    const auto key = registry_.createKey(platform::RootKey::LocalMachine, path_);
    // True only when the key was opened or created and the value was set.
    return key &&
           (*key)->setValue(value, platform::RegSz, platform::regSzBytes(std::string_view(text))) == ErrorSuccess;
}

bool CServiceKey::writeDword(const std::string& value, std::uint32_t number) {
    const auto key = registry_.createKey(platform::RootKey::LocalMachine, path_);
    return key && (*key)->setValue(value, platform::RegDword, platform::regDwordBytes(number)) == ErrorSuccess;
}

}  // namespace qv
