#pragma once
// The session's network drives through Windows networking (MPR): connections
// made with WNetAddConnection2W for this session only (never remembered in the
// user profile), dropped with WNetCancelConnection2W. The failures are the
// system's own error numbers. Both calls finish before they return, as the
// WNet calls do.

#include "driveagent/platform/NetworkConnections.h"

namespace qv::dm::platform::win32 {

class WNetConnections : public NetworkConnections {
public:
    void addConnection(const NetResource& resource, const std::optional<SecretText>& password,
                       const std::optional<std::u16string>& userName, Done done) override;
    void cancelConnection(std::u16string_view localName, bool force, Done done) override;
    // Nothing is ever in flight.
    void cancelPendingAdds() override {}
};

}  // namespace qv::dm::platform::win32
