/*
 * Finds how a network error is to be reported by a linear search through a constant table. The
 * rows need no order, but the first match wins, so an error belongs in one row. The pointer handed
 * out stays valid for the whole run of the program.
 */
#include "driveagent/smb/ConnectionFailures.h"

#include <array>

#include "driveagent/platform/NetworkConnections.h"

namespace qv::dm {

namespace {

namespace ne = platform::netError;

// The count must match the rows: a larger one would add rows with error 0 and a null name.
constexpr std::array<ConnectionFailure, 14> failures{{
    {ne::accessDenied, u"ERROR_ACCESS_DENIED", 0xC000000A},
    {ne::badNetPath, u"ERROR_BAD_NETPATH", 0xC0000018},
    {ne::badDevType, u"ERROR_BAD_DEV_TYPE", 0xC000000C},
    {ne::badNetName, u"ERROR_BAD_NET_NAME", 0xC000000E},
    {ne::alreadyAssigned, u"ERROR_ALREADY_ASSIGNED", 0xC000000B},
    {ne::invalidPassword, u"ERROR_INVALID_PASSWORD", 0xC0000014},
    {ne::busy, u"ERROR_BUSY", 0xC0000010},
    {ne::badDevice, u"ERROR_BAD_DEVICE", 0xC000000D},
    {ne::deviceAlreadyRemembered, u"ERROR_DEVICE_ALREADY_REMEMBERED", 0xC0000013},
    {ne::noNetOrBadPath, u"ERROR_NO_NET_OR_BAD_PATH", 0xC0000015},
    {ne::cannotOpenProfile, u"ERROR_CANNOT_OPEN_PROFILE", 0xC0000012},
    {ne::badProfile, u"ERROR_BAD_PROFILE", 0xC000000F},
    {ne::noNetwork, u"ERROR_NO_NETWORK", 0xC0000016},
    {ne::cancelled, u"ERROR_CANCELLED", 0xC0000011},
}};

}  // namespace

const ConnectionFailure* findConnectionFailure(std::uint32_t error) {
    for (const auto& failure : failures)
        if (failure.error == error) return &failure;
    return nullptr;
}

}  // namespace qv::dm
