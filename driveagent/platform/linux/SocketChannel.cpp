#include "driveagent/platform/linux/SocketChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driveagent/platform/linux/RuntimePaths.h"

namespace qv::dm::platform::linux_ {

SocketChannel::SocketChannel(std::uint32_t sessionId) : sessionId_(sessionId) {}

SocketChannel::~SocketChannel() { close(); }

bool SocketChannel::open(std::string_view name) {
    close();
    const auto path = channelSocketPath(name, sessionId_);
    if (!path) return fail(errno).ok;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path->size() >= sizeof address.sun_path) return fail(ENAMETOOLONG).ok;
    std::memcpy(address.sun_path, path->c_str(), path->size() + 1);

    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return fail(errno).ok;
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close();
        return fail(error).ok;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || (peer.uid != ::getuid() && peer.uid != 0)) {
        close();
        return fail(EACCES).ok;
    }
    return true;
}

void SocketChannel::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

ChannelIo SocketChannel::fail(int error) {
    lastError_ = error;
    return {false, 0, error};
}

ChannelIo SocketChannel::read(std::span<std::uint8_t> into, int timeoutMs) {
    if (fd_ < 0) return fail(EBADF);
    pollfd watch{fd_, POLLIN, 0};
    int ready;
    do ready = ::poll(&watch, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready < 0) return fail(errno);
    if (ready == 0) return {true, 0, 0};
    const ssize_t got = ::recv(fd_, into.data(), into.size(), MSG_DONTWAIT);
    if (got > 0) return {true, static_cast<std::uint32_t>(got), 0};
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return {true, 0, 0};
    return fail(got == 0 ? ECONNRESET : errno);
}

ChannelIo SocketChannel::write(std::span<const std::uint8_t> from) {
    if (fd_ < 0) return fail(EBADF);
    std::size_t sent = 0;
    while (sent < from.size()) {
        const ssize_t n = ::send(fd_, from.data() + sent, from.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        sent += static_cast<std::size_t>(n);
    }
    return {true, static_cast<std::uint32_t>(sent), 0};
}

}  // namespace qv::dm::platform::linux_
