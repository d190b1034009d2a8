/*
 * Carries the client's end of the channel over a Unix stream socket. listen has to come first,
 * then accept, and only then the reads and sends; after hangUp the listener stays open for another
 * accept. Setup and send failures become std::runtime_error with the errno text, while read throws
 * IoException with the code.
 */
#include "tools/qvdmp-peer/SocketPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "driveagent/codec/AgentException.h"
#include "support/platform/linux/FdIo.h"

namespace qv::dm::peer {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// The path must leave room for its terminating zero in sun_path. errno is set by hand because fail
// builds its message from it.
sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        fail(path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// False means the time passed. A closed connection also counts as ready, so waitReadable can
// return true and the read after it then throws ECONNRESET.
bool pollIn(int fd, int timeoutMs) {
    pollfd watch{fd, POLLIN, 0};
    int ready;
    do ready = ::poll(&watch, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready < 0) fail("poll");
    return ready > 0;
}

}  // namespace

// The socket path goes with the listener that bound it.
SocketPeer::~SocketPeer() {
    if (listener_) ::unlink(path_.c_str());
}

void SocketPeer::listen(const std::string& path) {
    const std::string temporary = path + ".listening." + std::to_string(::getpid());
    const sockaddr_un address = addressOf(temporary);
    addressOf(path);
    qv::platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) fail("socket");
    ::unlink(temporary.c_str());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail("bind " + temporary);
    if (::listen(listener.get(), 1) != 0) fail("listen");
    // The rename also replaces a socket file left at the path, where a direct bind would fail.
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail("rename to " + path);
    // Stored only after the rename, so the destructor unlinks the path only if this object put it
    // there.
    listener_ = std::move(listener);
    path_ = path;
}

void SocketPeer::accept(int timeoutMs) {
    if (!pollIn(listener_.get(), timeoutMs)) {
        errno = ETIMEDOUT;
        fail("no agent connected");
    }
    connection_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection_) fail("accept");
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(connection_.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        (peer.uid != ::getuid() && peer.uid != 0)) {
        errno = EACCES;
        fail("agent of another user");
    }
}

void SocketPeer::hangUp() { connection_.reset(); }

bool SocketPeer::waitReadable(int timeoutMs) { return pollIn(connection_.get(), timeoutMs); }

// Returns only with all n bytes: if 5 of 8 arrive, the next recv asks for 3 at offset 5. The
// timeout applies to each wait, not to the whole read.
std::uint32_t SocketPeer::read(std::uint8_t* destination, std::uint32_t n) {
    std::uint32_t got = 0;
    while (got < n) {
        if (!pollIn(connection_.get(), readTimeoutMs_)) throw IoException(ETIMEDOUT);
        const ssize_t r = ::recv(connection_.get(), destination + got, n - got, 0);
        if (r == 0) throw IoException(ECONNRESET);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw IoException(errno);
        }
        got += static_cast<std::uint32_t>(r);
    }
    return n;
}

void SocketPeer::send(std::span<const std::uint8_t> bytes) {
    if (!qv::platform::sendAll(connection_.get(), std::as_bytes(bytes))) fail("send");
}

}  // namespace qv::dm::peer
