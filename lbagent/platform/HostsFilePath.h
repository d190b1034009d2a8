#pragma once
// Where the system keeps its hosts file.

#include <filesystem>

namespace qv::platform {

std::filesystem::path hostsFilePath();

}  // namespace qv::platform
