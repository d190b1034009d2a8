/*
 * Wraps Linux socket calls so that failures come back as an error code instead of through errno.
 * Accept, receive and send retry when a signal interrupts them and clear the error on success;
 * would-block is passed on like other errors.
 */
#include "lbagent/platform/SocketCalls.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qv::platform {

namespace {

std::error_code lastError() { return {errno, asio::error::get_system_category()}; }

}  // namespace

SocketHandle acceptWaiting(SocketHandle listener, asio::ip::tcp::endpoint& peer, std::error_code& error) {
    socklen_t length = static_cast<socklen_t>(peer.capacity());
    for (;;) {
        const int socket = ::accept4(listener, peer.data(), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket >= 0) {
            // The kernel wrote the address's real length, so an IPv4 peer shrinks the endpoint
            // from its full capacity.
            peer.resize(length);
            error.clear();
            return socket;
        }
        if (errno == EINTR) continue;
        error = lastError();
        return -1;
    }
}

std::size_t receiveSome(SocketHandle socket, char* data, std::size_t size, std::error_code& error) {
    for (;;) {
        const ssize_t n = ::recv(socket, data, size, 0);
        // Zero bytes for a size of 0 is success; for a larger size it means the peer ended its
        // stream, reported as eof.
        if (n > 0 || (n == 0 && size == 0)) {
            error.clear();
            return static_cast<std::size_t>(n);
        }
        if (n == 0) {
            error = asio::error::eof;
            return 0;
        }
        if (errno == EINTR) continue;
        error = lastError();
        return 0;
    }
}

std::size_t sendSome(SocketHandle socket, const char* data, std::size_t size, std::error_code& error) {
    for (;;) {
        // Without MSG_NOSIGNAL a closed connection would raise SIGPIPE, which ends the process by
        // default. The count may be below size.
        const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
        if (n >= 0) {
            error.clear();
            return static_cast<std::size_t>(n);
        }
        if (errno == EINTR) continue;
        error = lastError();
        return 0;
    }
}

void closeSocket(SocketHandle socket) { ::close(socket); }

std::error_code claimPortAlone(SocketHandle listener) {
    const int on = 1;
    // On Linux this lets a bind succeed despite old connections in TIME_WAIT, yet not beside
    // another listening socket.
    if (::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return lastError();
    return {};
}

std::chrono::seconds handOverOnFirstData(SocketHandle listener) {
    // The kernel keeps a silent connection until its first retransmitted
    // SYN-ACK, one second after the handshake, and hands it over then.
    constexpr int seconds = 1;
    // Zero seconds means the option was refused.
    if (::setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds) != 0) return {};
    return std::chrono::seconds(seconds);
}

}  // namespace qv::platform
