#pragma once
// The share credentials from a file of the user's own, in the form smbclient
// reads (lines "username = NAME" and "password = SECRET"; blank lines and
// lines starting with # or ; are skipped). The file is refused unless it is a
// regular file, not a link, owned by the user and closed to group and others
// (mode 0600 or 0400: readPrivateFile). Everything read is wiped.

#include <sys/types.h>
#include <string>

#include "driveagent/codec/SecretText.h"
#include "support/error/Expected.h"

namespace qv::dm::client {

struct Credentials {
    std::string user;  // empty when the file names none
    SecretUtf8 password;
};

Expected<Credentials, std::string> readCredentialsFile(const std::string& path, uid_t owner);

}  // namespace qv::dm::client
