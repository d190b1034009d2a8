#pragma once
// A system version and suite answer chosen by the test.

#include <optional>

#include "support/platform/VersionInfo.h"

namespace qv::test {

class FakeVersionInfo : public platform::VersionInfo {
public:
    std::uint32_t versionWord = 5;
    // None: the system lacks the functions to ask.
    std::optional<bool> terminalSuite = false;
    mutable std::optional<std::uint16_t> askedSuite;

    std::uint32_t version() const override { return versionWord; }
    std::optional<bool> hasSuite(std::uint16_t suiteMask) const override {
        askedSuite = suiteMask;
        return terminalSuite;
    }
};

}  // namespace qv::test
