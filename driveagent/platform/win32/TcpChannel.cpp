/*
 * Carries the channel over a TCP connection to a listener on this machine. The constructor starts
 * Winsock, open connects and ties the socket to an event, and read waits on that event before it
 * receives. Tying the event also makes the socket non-blocking, so write has to wait for room by
 * itself. Socket and event are set together and dropped together, and isOpen looks at the socket
 * alone.
 */
#include "driveagent/platform/win32/TcpChannel.h"

#include <algorithm>
#include <charconv>

#include "support/text/Utf.h"
#include "support/trace/TraceLog.h"

namespace qv::dm::platform::win32 {

namespace {

constexpr std::string_view loopbackPrefix = "127.0.0.1:";
// How long a send may wait for room in the socket before the write fails.
constexpr int sendTimeoutMs = 10000;

}  // namespace

std::optional<std::uint16_t> loopbackPort(std::string_view endpoint) {
    if (!endpoint.starts_with(loopbackPrefix)) return std::nullopt;
    const std::string_view digits = endpoint.substr(loopbackPrefix.size());
    if (digits.empty() || digits.size() > 5 || digits.front() == '+') return std::nullopt;
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

// A failed start is only remembered here; open reports it, and the destructor then skips the
// matching WSACleanup.
TcpChannel::TcpChannel(std::string endpoint) : endpoint_(std::move(endpoint)) {
    WSADATA data{};
    winsockStarted_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

TcpChannel::~TcpChannel() {
    // The socket must be closed while Winsock is still running, so this comes before WSACleanup.
    close();
    if (winsockStarted_) ::WSACleanup();
}

Expected<void, int> TcpChannel::open(std::string_view) {
    close();
    const auto port = loopbackPort(endpoint_);
    if (!port) {
        traceAt(Error, u"QUORVANE_CHANNEL_TCP is \"%s\": only 127.0.0.1:PORT is accepted", toUtf16(endpoint_));
        return Unexpected(static_cast<int>(WSAEADDRNOTAVAIL));
    }
    if (!winsockStarted_) return Unexpected(static_cast<int>(WSANOTINITIALISED));
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return Unexpected(::WSAGetLastError());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(*port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    WSAEVENT event = ::WSACreateEvent();
    // The order matters: connect runs while the socket still blocks, so its outcome is known at
    // once. After WSAEventSelect it would return WSAEWOULDBLOCK instead.
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || event == WSA_INVALID_EVENT ||
        ::WSAEventSelect(s, event, FD_READ | FD_CLOSE) != 0) {
        // Read before the clean-up calls, which may change the last error.
        const int error = ::WSAGetLastError();
        if (event != WSA_INVALID_EVENT) ::WSACloseEvent(event);
        ::closesocket(s);
        return Unexpected(error);
    }
    const BOOL noDelay = TRUE;  // a reply is one small write followed by a flush
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    // The members are set only once every required step has succeeded, so a failed open leaves the
    // channel closed.
    socket_ = s;
    event_ = event;
    return {};
}

void TcpChannel::close() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    if (event_ != WSA_INVALID_EVENT) ::WSACloseEvent(event_);
    socket_ = INVALID_SOCKET;
    event_ = WSA_INVALID_EVENT;
}

Expected<std::uint32_t, int> TcpChannel::read(std::span<std::uint8_t> into, int timeoutMs) {
    if (!isOpen()) return Unexpected(static_cast<int>(WSAENOTSOCK));
    // A negative time-out counts as 0 and only polls; it does not wait without end.
    const DWORD waited = ::WaitForSingleObject(event_, static_cast<DWORD>(std::max(timeoutMs, 0)));
    if (waited == WAIT_TIMEOUT) return 0u;
    if (waited != WAIT_OBJECT_0) return Unexpected(static_cast<int>(::GetLastError()));
    // The event is reset before recv. In the other order, input arriving between the two calls
    // would have its signal wiped and could lie unread.
    WSANETWORKEVENTS happened{};
    ::WSAEnumNetworkEvents(socket_, event_,
                           &happened);  // resets the event; recv posts FD_READ again while input is left
    const int got = ::recv(socket_, reinterpret_cast<char*>(into.data()), static_cast<int>(into.size()), 0);
    if (got > 0) return static_cast<std::uint32_t>(got);
    if (got == 0) return Unexpected(static_cast<int>(WSAECONNRESET));  // the peer has gone
    const int error = ::WSAGetLastError();
    // The event can be set with nothing left to receive; this is reported like a time-out, not as
    // a failure.
    if (error == WSAEWOULDBLOCK) return 0u;
    return Unexpected(error);
}

// The socket is non-blocking (WSAEventSelect): a full socket is waited for, within a bound.
Expected<std::uint32_t, int> TcpChannel::write(std::span<const std::uint8_t> from) {
    if (!isOpen()) return Unexpected(static_cast<int>(WSAENOTSOCK));
    std::size_t sent = 0;
    // A send may take only part: of 5000 bytes with 3000 taken, the next turn sends 2000 from
    // offset 3000. The loop ends with everything sent or with an error.
    while (sent < from.size()) {
        const int n =
            ::send(socket_, reinterpret_cast<const char*>(from.data() + sent), static_cast<int>(from.size() - sent), 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int error = ::WSAGetLastError();
        if (error != WSAEWOULDBLOCK) return Unexpected(error);
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(socket_, &writable);
        // Split into seconds and microseconds: 10000 ms gives 10 and 0. The limit is set anew for
        // each wait, so it bounds one wait for room and not the whole write.
        timeval limit{sendTimeoutMs / 1000, (sendTimeoutMs % 1000) * 1000};
        const int ready = ::select(0, nullptr, &writable, nullptr, &limit);
        if (ready == 0) return Unexpected(static_cast<int>(WSAETIMEDOUT));
        if (ready < 0) return Unexpected(::WSAGetLastError());
    }
    return static_cast<std::uint32_t>(sent);
}

}  // namespace qv::dm::platform::win32
