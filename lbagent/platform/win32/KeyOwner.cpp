#include "lbagent/platform/KeyOwner.h"

namespace qv::platform {

// The registry's own access list guards the services' keys: the command
// writes as its caller, and a caller who is no administrator gets error 5.
std::optional<std::string> actAsKeyOwner(const std::string&) { return std::nullopt; }

}  // namespace qv::platform
