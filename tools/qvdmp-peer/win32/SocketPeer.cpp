/*
 * Plays the listening end of a loopback TCP connection, for one agent at a time. The calls go in
 * order: listen, accept, then read and send; after hangUp the listener is still open, so accept
 * can be called again. Setup and send failures throw runtime_error, while a connection that stalls
 * or breaks during read throws IoException with the Winsock code.
 */
#include "tools/qvdmp-peer/SocketPeer.h"

#include <stdexcept>

#include "driveagent/codec/AgentException.h"
#include "driveagent/platform/win32/TcpChannel.h"

namespace qv::dm::peer {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": Winsock error " + std::to_string(::WSAGetLastError()));
}

bool readable(SOCKET socket, int timeoutMs) {
    // select overwrites the set, so it is built anew for each call. A negative timeout waits
    // without limit; 1500 ms becomes 1 s and 500000 microseconds. A connection closed by the other
    // side also counts as readable, and recv then returns 0.
    fd_set watched;
    FD_ZERO(&watched);
    FD_SET(socket, &watched);
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int ready = ::select(0, &watched, nullptr, nullptr, timeoutMs < 0 ? nullptr : &limit);
    if (ready < 0) fail("select");
    return ready > 0;
}

}  // namespace

SocketPeer::~SocketPeer() {
    // The sockets are closed before WSACleanup, which ends Winsock use and must match one
    // successful WSAStartup.
    if (connection_ != INVALID_SOCKET) ::closesocket(connection_);
    if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
    if (winsockStarted_) ::WSACleanup();
}

void SocketPeer::listen(const std::string& path) {
    const auto port = qv::dm::platform::win32::loopbackPort(path);
    if (!port) throw std::runtime_error("not 127.0.0.1:PORT: " + path);
    WSADATA data{};
    if (!winsockStarted_ && ::WSAStartup(MAKEWORD(2, 2), &data) != 0) fail("WSAStartup");
    winsockStarted_ = true;
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener_ == INVALID_SOCKET) fail("socket");
    // Only this listener may take the port: no other program listens beside it.
    const BOOL exclusive = TRUE;
    ::setsockopt(listener_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(*port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    // Exclusive use has to be set before bind to have effect. Port and address are in network byte
    // order.
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("bind " + path);
    if (::listen(listener_, 1) != 0) fail("listen");
}

void SocketPeer::accept(int timeoutMs) {
    if (!readable(listener_, timeoutMs)) throw std::runtime_error("no agent connected: timed out");
    connection_ = ::accept(listener_, nullptr, nullptr);
    if (connection_ == INVALID_SOCKET) fail("accept");
}

void SocketPeer::hangUp() {
    if (connection_ != INVALID_SOCKET) ::closesocket(connection_);
    // Cleared so that neither the destructor nor a second hangUp closes the same socket again.
    connection_ = INVALID_SOCKET;
}

bool SocketPeer::waitReadable(int timeoutMs) { return readable(connection_, timeoutMs); }

std::uint32_t SocketPeer::read(std::uint8_t* destination, std::uint32_t n) {
    std::uint32_t got = 0;
    // TCP may deliver a message in pieces: for n = 10, recv may give 4 and then 6. The timeout
    // applies to each wait, not to the whole read, and the result is n or an exception, never a
    // short count.
    while (got < n) {
        if (!readable(connection_, readTimeoutMs_)) throw IoException(WSAETIMEDOUT);
        const int r = ::recv(connection_, reinterpret_cast<char*>(destination + got), static_cast<int>(n - got), 0);
        if (r == 0) throw IoException(WSAECONNRESET);
        if (r < 0) throw IoException(::WSAGetLastError());
        got += static_cast<std::uint32_t>(r);
    }
    return n;
}

void SocketPeer::send(std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    // send may take only part of the bytes, so the rest is offered again from the new offset. An
    // empty span sends nothing.
    while (sent < bytes.size()) {
        const int n = ::send(connection_, reinterpret_cast<const char*>(bytes.data() + sent),
                             static_cast<int>(bytes.size() - sent), 0);
        if (n <= 0) fail("send");
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace qv::dm::peer
