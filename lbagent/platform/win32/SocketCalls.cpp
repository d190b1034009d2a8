/*
 * Wraps Winsock's stream socket calls so that failures come back as error codes. A connection from
 * acceptWaiting is already non-blocking: receiveSome and sendSome move what they can at once,
 * possibly less than asked, and report WSAEWOULDBLOCK instead of waiting. The caller owns the
 * socket until closeSocket.
 */
#include "lbagent/platform/SocketCalls.h"

#include <winsock2.h>

namespace qv::platform {

namespace {

std::error_code lastError() { return {::WSAGetLastError(), asio::error::get_system_category()}; }

// Winsock takes lengths as int: a request for 3 GiB is cut to 0x7FFFFFFF bytes, and the returned
// count tells the caller how much is left.
int clamped(std::size_t size) { return size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size); }

}  // namespace

SocketHandle acceptWaiting(SocketHandle listener, asio::ip::tcp::endpoint& peer, std::error_code& error) {
    int length = static_cast<int>(peer.capacity());
    const SOCKET socket = ::accept(listener, peer.data(), &length);
    if (socket == INVALID_SOCKET) {
        error = lastError();
        return INVALID_SOCKET;
    }
    // The listening socket's event selection passes to the connection: it is
    // dropped, so that the socket can be non-blocking on its own.
    u_long nonBlocking = 1;
    if (::WSAEventSelect(socket, nullptr, 0) != 0 || ::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        // Read before closesocket, which may overwrite the thread's last error.
        error = lastError();
        ::closesocket(socket);
        return INVALID_SOCKET;
    }
    // Cut from full capacity to the length accept wrote, such as 16 bytes for IPv4.
    peer.resize(static_cast<std::size_t>(length));
    error.clear();
    return socket;
}

std::size_t receiveSome(SocketHandle socket, char* data, std::size_t size, std::error_code& error) {
    const int n = ::recv(socket, data, clamped(size), 0);
    if (n == SOCKET_ERROR) {
        error = lastError();
        return 0;
    }
    // Zero bytes mean that the peer closed its side, unless zero were asked for.
    if (n == 0 && size > 0) {
        error = asio::error::eof;
        return 0;
    }
    error.clear();
    return static_cast<std::size_t>(n);
}

std::size_t sendSome(SocketHandle socket, const char* data, std::size_t size, std::error_code& error) {
    const int n = ::send(socket, data, clamped(size), 0);
    if (n == SOCKET_ERROR) {
        error = lastError();
        return 0;
    }
    error.clear();
    return static_cast<std::size_t>(n);
}

void closeSocket(SocketHandle socket) { ::closesocket(socket); }

// Must come before bind to have effect.
std::error_code claimPortAlone(SocketHandle listener) {
    const BOOL on = TRUE;
    if (::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) != 0)
        return lastError();
    return {};
}

// Winsock hands every connection over as soon as it is made.
std::chrono::seconds handOverOnFirstData(SocketHandle) { return {}; }

}  // namespace qv::platform
