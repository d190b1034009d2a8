/*
 * Sends datagrams or a single descriptor to a fixed unix socket address prepared by the
 * constructor. The socket is never connected: each send names the address again, so a reader that
 * restarts at the same path is reached.
 */
#include "support/platform/linux/LogSocket.h"

#include <sys/socket.h>
#include <cerrno>
#include <cstring>

namespace qv::platform {

LogSocket::LogSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    address_.sun_family = AF_UNIX;
    // Strictly less leaves room for the terminating zero: with Linux's 108-byte sun_path, 107
    // characters fit.
    addressFits_ = !path.empty() && path.size() < sizeof address_.sun_path;
    if (addressFits_) std::memcpy(address_.sun_path, path.c_str(), path.size() + 1);
}

int LogSocket::send(std::string_view bytes) const {
    if (!usable()) return EBADF;
    const ssize_t n = ::sendto(fd_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
    return n < 0 ? errno : 0;
}

int LogSocket::sendDescriptor(int fd) const {
    if (!usable()) return EBADF;
    // CMSG_SPACE counts the padding after the descriptor, CMSG_LEN below does not; cmsghdr's
    // alignment is needed because the buffer is accessed through that type.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fd)] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_un*>(&address_);
    message.msg_namelen = sizeof address_;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fd);
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return ::sendmsg(fd_.get(), &message, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 ? errno : 0;
}

}  // namespace qv::platform
