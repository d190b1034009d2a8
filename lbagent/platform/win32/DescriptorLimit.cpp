#include "lbagent/platform/DescriptorLimit.h"

namespace qv::platform {

// Windows sets no per-process limit on socket handles that a soft limit could
// raise; the connection caps alone bound them.
std::size_t raiseDescriptorLimit() { return 0; }

}  // namespace qv::platform
