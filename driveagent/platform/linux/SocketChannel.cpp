/*
 * Carries a channel's bytes over a Unix stream socket. Opening derives the path from the channel
 * name and session id, connects, checks who is at the other end and only then keeps the descriptor
 * that reads and writes use. Failures are errno values; a read of 0 bytes means that nothing came
 * in time, while a hang-up is an error.
 */
#include "driveagent/platform/linux/SocketChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driveagent/platform/linux/RuntimePaths.h"
#include "support/platform/linux/FdIo.h"

namespace qv::dm::platform::linux_ {

SocketChannel::SocketChannel(std::uint32_t sessionId) : sessionId_(sessionId) {}

Expected<void, int> SocketChannel::open(std::string_view name) {
    fd_.reset();
    const auto path = channelSocketPath(name, sessionId_);
    if (!path) return Unexpected(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit together with its terminating zero, which is copied along below.
    if (path->size() >= sizeof address.sun_path) return Unexpected(ENAMETOOLONG);
    std::memcpy(address.sun_path, path->c_str(), path->size() + 1);

    // Held locally until the peer is accepted, so a failed open leaves the channel closed.
    qv::platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return Unexpected(errno);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Unexpected(errno);
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        (peer.uid != ::getuid() && peer.uid != 0))
        return Unexpected(EACCES);
    fd_ = std::move(fd);
    return {};
}

Expected<std::uint32_t, int> SocketChannel::read(std::span<std::uint8_t> into, int timeoutMs) {
    if (!fd_) return Unexpected(EBADF);
    pollfd watch{fd_.get(), POLLIN, 0};
    int ready;
    // A negative time-out would make poll wait without end, so it counts as 0. A signal starts the
    // full wait again.
    do ready = ::poll(&watch, 1, std::max(timeoutMs, 0));
    while (ready < 0 && errno == EINTR);
    if (ready < 0) return Unexpected(errno);
    if (ready == 0) return 0u;
    // The buffer must not be empty, or a result of 0 would pass for a hang-up. MSG_DONTWAIT keeps
    // the call from blocking should the input be gone after poll.
    const ssize_t got = ::recv(fd_.get(), into.data(), into.size(), MSG_DONTWAIT);
    if (got > 0) return static_cast<std::uint32_t>(got);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0u;
    return Unexpected(got == 0 ? ECONNRESET : errno);
}

Expected<std::uint32_t, int> SocketChannel::write(std::span<const std::uint8_t> from) {
    if (!fd_) return Unexpected(EBADF);
    if (!qv::platform::sendAll(fd_.get(), std::as_bytes(from))) return Unexpected(errno);
    return static_cast<std::uint32_t>(from.size());
}

}  // namespace qv::dm::platform::linux_
