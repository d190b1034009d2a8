#pragma once
// Asks an SMB server for its list of shares with given credentials and never
// anonymously (libsmbclient), so that the answer says whether the server
// takes those credentials, whatever it lets anonymous users list. Lists run
// one at a time, whichever threads ask (each bounded by its time-out).

#include <cstdint>
#include <string>
#include <vector>

#include "driveagent/platform/linux/GioMount.h"
#include "support/error/Expected.h"

namespace qv::dm::platform::linux_ {

enum class ShareListFailure {
    Refused,      // the server does not take the credentials
    Unavailable,  // no answer, or an answer of another kind
};

// The share names of host (port 0: the SMB default), listed as credentials' user.
Expected<std::vector<std::string>, ShareListFailure> listShares(const std::string& host, std::uint16_t port,
                                                                const MountCredentials& credentials, int timeoutMs);

}  // namespace qv::dm::platform::linux_
