#pragma once
// Socket errors whose numbers only the system knows.

#include <system_error>

namespace qv::platform {

// Whether an accept failed because the system's table of open files is full
// (ENFILE on Linux; Winsock has no such error).
bool isFileTableFull(const std::error_code& error);

}  // namespace qv::platform
