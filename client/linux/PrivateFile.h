#pragma once
// A small file of the user's own that holds a secret (a credentials file, a
// password file), read whole the way OpenSSH reads a private key: refused
// unless it is a regular file, not a symbolic link, owned by the user and
// closed to group and others (mode 0600 or 0400). Everything read is wiped.
// Each error names the file as "WHAT PATH" and says why.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "driveagent/codec/SecretText.h"
#include "support/error/Expected.h"

namespace qv::dm::client {

Expected<SecretUtf8, std::string> readPrivateFile(std::string_view what, const std::string& path, uid_t owner,
                                                  std::size_t maxSize);

}  // namespace qv::dm::client
