#pragma once
// One desktop session of a terminal server as the sessions request reports
// it: whose it is, whether a client is connected to it now, and since when.

#include <cstdint>
#include <string>

namespace qv {

struct UserSession {
    // The name the system knows the user by, as it gives it (a Windows
    // server's is "DOMAIN\user").
    std::string user;
    bool connected = false;
    // When the session entered that state, in seconds since 1970-01-01 UTC.
    std::int64_t since = 0;

    friend bool operator==(const UserSession&, const UserSession&) = default;
};

}  // namespace qv
