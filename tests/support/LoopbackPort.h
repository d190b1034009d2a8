#pragma once
// Ports of 127.0.0.1 for tests that start a server or a program on one.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "support/platform/linux/UniqueFd.h"

namespace qv::test {

// A socket of type (SOCK_STREAM, SOCK_DGRAM) bound to 127.0.0.1 on a port
// the system chose; port is set to it, or to 0 when that failed.
inline platform::UniqueFd boundLoopbackSocket(int type, int& port) {
    platform::UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    port = 0;
    if (fd && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    return fd;
}

// A TCP port of 127.0.0.1 that nothing listens on at the time of asking.
inline int freeLoopbackPort() {
    int port = 0;
    boundLoopbackSocket(SOCK_STREAM, port);
    return port;
}

}  // namespace qv::test
