#pragma once
// The session's network drives through Windows networking (MPR): connections
// made with WNetAddConnection2W for this session only (never remembered in the
// user profile), dropped with WNetCancelConnection2W. The failures are the
// system's own error numbers.

#include "driveagent/platform/NetworkConnections.h"

namespace qv::dm::platform::win32 {

class WNetConnections : public NetworkConnections {
public:
    Expected<void, std::uint32_t> addConnection(const NetResource& resource, const std::optional<SecretText>& password,
                                                const std::optional<std::u16string>& userName) override;
    Expected<void, std::uint32_t> cancelConnection(std::u16string_view localName, bool force) override;
};

}  // namespace qv::dm::platform::win32
