#pragma once
// The system's version and suite answers on Windows: GetVersion, and
// VerifyVersionInfoA reached by name (with VerSetConditionMask from ntdll),
// so that a system without them still runs the program.

#include "support/platform/VersionInfo.h"

namespace qv::platform::win32 {

class WinVersionInfo final : public VersionInfo {
public:
    std::uint32_t version() const override;
    std::optional<bool> hasSuite(std::uint16_t suiteMask) const override;
};

}  // namespace qv::platform::win32
