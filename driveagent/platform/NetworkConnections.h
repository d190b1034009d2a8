#pragma once
// The seam to the session's network drives: connect a share to a drive name
// with optional credentials, and disconnect it. Failures are the Windows network
// error numbers, because they decide the provider's letter search and events.
// A call may finish later: a file server that does not answer must not hold
// up the agent's thread. Each call's done runs once, on the agent's thread,
// either before the call returns or later from the event loop.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "driveagent/codec/SecretText.h"
#include "support/error/Expected.h"

namespace qv::dm::platform {

// Windows network error numbers the agent tells apart.
namespace netError {
inline constexpr std::uint32_t accessDenied = 5;
inline constexpr std::uint32_t badNetPath = 53;
inline constexpr std::uint32_t unexpectedNetError = 59;
inline constexpr std::uint32_t badDevType = 66;
inline constexpr std::uint32_t badNetName = 67;
inline constexpr std::uint32_t alreadyAssigned = 85;
inline constexpr std::uint32_t invalidPassword = 86;
inline constexpr std::uint32_t busy = 170;
inline constexpr std::uint32_t badDevice = 1200;
inline constexpr std::uint32_t deviceAlreadyRemembered = 1202;
inline constexpr std::uint32_t noNetOrBadPath = 1203;
inline constexpr std::uint32_t cannotOpenProfile = 1205;
inline constexpr std::uint32_t sessionCredentialConflict = 1219;
inline constexpr std::uint32_t badProfile = 1206;
inline constexpr std::uint32_t noNetwork = 1222;
inline constexpr std::uint32_t cancelled = 1223;
inline constexpr std::uint32_t notConnected = 2250;
}  // namespace netError

// Resource types of a network resource.
inline constexpr std::uint32_t resourceTypeDisk = 1;

// What is connected: the fields of a Windows NETRESOURCE that the agent fills in.
struct NetResource {
    std::uint32_t scope = 0;
    std::uint32_t type = resourceTypeDisk;
    std::uint32_t displayType = 0;
    std::uint32_t usage = 0;
    std::u16string localName;   // a drive such as "H:"
    std::u16string remoteName;  // \\host\share
    std::u16string comment;
    std::u16string provider;
};

// The failures of the calls are Windows network error numbers (netError).
class NetworkConnections {
public:
    using Done = std::function<void(Expected<void, std::uint32_t>)>;

    virtual ~NetworkConnections() = default;
    // Connects remoteName to localName for this session only (never remembered).
    // No user name or password means the session user's own credentials.
    virtual void addConnection(const NetResource& resource, const std::optional<SecretText>& password,
                               const std::optional<std::u16string>& userName, Done done) = 0;
    // Disconnects the drive; force drops it even while files are open on it,
    // and takes it out of the user's sight at once.
    virtual void cancelConnection(std::u16string_view localName, bool force, Done done) = 0;
    // Gives up the connections still being made: the done of each runs at once
    // with ERROR_CANCELLED, and nothing of them stays connected.
    virtual void cancelPendingAdds() = 0;
};

// A drive name the agent accepts: one letter A to Z (either case) and a colon.
inline bool isDriveName(std::u16string_view name) {
    if (name.size() != 2 || name[1] != u':') return false;
    const char16_t c = name[0];
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

}  // namespace qv::dm::platform
