#pragma once
// Appends bytes to a file, creating it when missing (readable by its owner
// only); a symbolic link at the path is never followed. Returns false when the
// file cannot be opened or written.

#include <string>
#include <string_view>

namespace qv::platform {

bool appendToFile(const std::string& path, std::string_view bytes);

}  // namespace qv::platform
