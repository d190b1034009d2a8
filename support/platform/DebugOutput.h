#pragma once
// Text for a developer watching the program: standard error on Linux.

#include <string_view>

namespace qv::platform {

void debugOutput(std::string_view utf8);

}  // namespace qv::platform
