#pragma once
// An administrator's command that changes the agent's settings writes them as
// the one who may write its registry key: where a folder of another user keeps
// the key, root never writes there by path.

#include <optional>
#include <string>

namespace qv::platform {

// Takes on, for the rest of the process, the identity of the owner of what
// keeps the key at path below HKEY_LOCAL_MACHINE; only the administrator may.
// Nothing when done; otherwise why not, for the administrator to read.
std::optional<std::string> actAsKeyOwner(const std::string& path);

}  // namespace qv::platform
