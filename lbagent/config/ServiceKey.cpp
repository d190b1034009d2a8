#include "lbagent/config/ServiceKey.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace qv {

using platform::ErrorSuccess;

CServiceKey::CServiceKey(const std::string& name, platform::Registry& registry)
    : path_(std::string(servicesPath) + name), registry_(registry) {}

bool CServiceKey::exists(const std::string& value) const {
    std::unique_ptr<platform::RegistryKey> key;
    if (registry_.openKey(platform::RootKey::LocalMachine, path_, platform::KeyAccess::Read, key) != ErrorSuccess)
        return false;
    return key->queryValue(value, nullptr, nullptr, nullptr) == ErrorSuccess;
}

std::optional<std::string> CServiceKey::readString(const std::string& value) const {
    std::unique_ptr<platform::RegistryKey> key;
    if (registry_.openKey(platform::RootKey::LocalMachine, path_, platform::KeyAccess::Read, key) != ErrorSuccess)
        return std::nullopt;
    platform::ValueType type = platform::RegNone;
    std::vector<std::byte> data;
    if (key->readValue(value, type, data) != ErrorSuccess) return std::nullopt;
    if (type == platform::RegSz || type == platform::RegExpandSz || type == platform::RegMultiSz)
        return platform::regSzUtf8(data);
    const auto end = std::find(data.begin(), data.end(), std::byte{0});
    return std::string(reinterpret_cast<const char*>(data.data()), static_cast<std::size_t>(end - data.begin()));
}

bool CServiceKey::writeString(const std::string& value, const std::string& text) {
    std::unique_ptr<platform::RegistryKey> key;
    if (registry_.createKey(platform::RootKey::LocalMachine, path_, key) != ErrorSuccess) return false;
    return key->setValue(value, platform::RegSz, platform::regSzBytes(std::string_view(text))) == ErrorSuccess;
}

bool CServiceKey::writeDword(const std::string& value, std::uint32_t number) {
    std::unique_ptr<platform::RegistryKey> key;
    if (registry_.createKey(platform::RootKey::LocalMachine, path_, key) != ErrorSuccess) return false;
    return key->setValue(value, platform::RegDword, platform::regDwordBytes(number)) == ErrorSuccess;
}

}  // namespace qv
