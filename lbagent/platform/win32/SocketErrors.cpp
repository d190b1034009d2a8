#include "lbagent/platform/SocketErrors.h"

namespace qv::platform {

// Winsock reports a shortage of sockets as WSAEMFILE only, which Asio names no_descriptors.
bool isFileTableFull(const std::error_code& /*error*/) { return false; }

}  // namespace qv::platform
