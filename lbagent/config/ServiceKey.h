#pragma once
// One key under HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services, named
// by the service (or "EventLog\Application\<service>"). It holds no open
// handle: every operation opens the key, does its work and closes it.

#include <cstdint>
#include <optional>
#include <string>

#include "support/platform/Registry.h"

namespace qv {

class CServiceKey {
public:
    static constexpr const char* servicesPath = "System\\CurrentControlSet\\Services\\";

    explicit CServiceKey(const std::string& name, platform::Registry& registry = platform::systemRegistry());

    const std::string& path() const { return path_; }

    bool exists(const std::string& value) const;
    // The value as zero-terminated 8-bit text: a string value's text, any
    // other type's bytes up to the first zero; nothing when it cannot be read.
    std::optional<std::string> readString(const std::string& value) const;
    bool writeString(const std::string& value, const std::string& text);
    bool writeDword(const std::string& value, std::uint32_t number);

private:
    std::string path_;
    platform::Registry& registry_;
};

}  // namespace qv
