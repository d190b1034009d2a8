/*
 * True for the system-wide limit (ENFILE), not the per-process one (EMFILE).
 */
#include "lbagent/platform/SocketErrors.h"

#include <cerrno>

namespace qv::platform {

bool isFileTableFull(const std::error_code& error) { return error == std::error_code(ENFILE, std::system_category()); }

}  // namespace qv::platform
