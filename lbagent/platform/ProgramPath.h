#pragma once
// The full path of the running program's file.

#include <optional>
#include <string>

namespace qv::platform {

// Nothing when the system cannot tell; errno then holds the reason.
std::optional<std::string> programPath();

}  // namespace qv::platform
