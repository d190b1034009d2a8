#pragma once
// How many descriptors the process may hold. The agent raises its limit to
// the most the system allows before it accepts any connection, and keeps its
// connections below what is left.

#include <cstddef>

namespace qv::platform {

// Raises the process's soft limit of open descriptors to its hard limit and
// returns the limit in force afterwards; 0 when the system sets none.
std::size_t raiseDescriptorLimit();

}  // namespace qv::platform
