#pragma once
// The full path of the running program's file.

#include <string>

#include "support/error/Expected.h"

namespace qv::platform {

// The system's error number when it cannot tell.
Expected<std::string, int> programPath();

}  // namespace qv::platform
