#pragma once
// How the network drive provider reports a connection that failed: for each
// Windows network error the name it traces and the event of the agent's
// message table (%1 the local name, %2 the share text).

#include <cstdint>

namespace qv::dm {

namespace events {
// "Add device failied for \"%1\" \"%2\" with an unknown error %3"
inline constexpr std::uint32_t addDeviceUnknownError = 0xC0000017;
}  // namespace events

struct ConnectionFailure {
    std::uint32_t error;
    const char16_t* tracedName;
    std::uint32_t eventId;
};

// The row of a listed error; null for any other error, which is reported as
// "Unknown error %d" with event addDeviceUnknownError.
const ConnectionFailure* findConnectionFailure(std::uint32_t error);

}  // namespace qv::dm
