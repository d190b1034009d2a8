#pragma once
// What the Windows terminal-services check asks of the system: the version
// word of GetVersion and a VerifyVersionInfo test of the product suite.

#include <cstdint>
#include <optional>

namespace qv::platform {

class VersionInfo {
public:
    virtual ~VersionInfo() = default;
    // As GetVersion: the major version in the low byte, bit 31 set on
    // systems outside the NT family.
    virtual std::uint32_t version() const = 0;
    // As VerifyVersionInfo with VER_SUITENAME and VER_AND for the suite
    // mask; none when the system lacks the functions to ask.
    virtual std::optional<bool> hasSuite(std::uint16_t suiteMask) const = 0;
};

}  // namespace qv::platform
