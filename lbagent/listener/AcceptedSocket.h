#pragma once
// An accepted connection that the loop watches only once it has to wait.
// Most requests come with their connection and most replies fit the
// socket's buffer: such a connection is read, answered and closed with plain
// calls and never costs the loop a registration. The first wait hands the
// socket to the loop, which then watches it until it closes. Reads and
// writes never wait; one that cannot go on at once gives
// asio::error::would_block. Closes when it goes.

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <cstddef>
#include <system_error>
#include <utility>

#include "lbagent/platform/SocketCalls.h"

namespace qv {

class AcceptedSocket {
public:
    // Takes the next connection waiting on listener, with its peer's address
    // in peer; a closed socket and would_block when none waits.
    static AcceptedSocket accept(asio::ip::tcp::acceptor& listener, asio::ip::tcp::endpoint& peer,
                                 std::error_code& error);

    AcceptedSocket(AcceptedSocket&& other) noexcept;
    AcceptedSocket& operator=(AcceptedSocket&&) = delete;
    AcceptedSocket(const AcceptedSocket&) = delete;
    AcceptedSocket& operator=(const AcceptedSocket&) = delete;
    ~AcceptedSocket() { close(); }

    bool isOpen() const { return open_; }
    platform::SocketHandle nativeHandle() const { return handle_; }
    const asio::any_io_executor& executor() const { return executor_; }

    std::size_t readSome(char* data, std::size_t size, std::error_code& error);
    std::size_t writeSome(const char* data, std::size_t size, std::error_code& error);
    // Calls handler(error) on the loop once the socket can be read or written
    // (or has failed); with the error at once when the loop cannot watch it.
    template <typename Handler>
    void asyncWait(asio::socket_base::wait_type type, Handler&& handler);
    // Stops sending; the peer reads the end of the stream.
    void shutdownSend();
    void close();

    // The socket, handed to the loop for good, for a connection that works
    // through the loop from its start; closed, with the reason, when the loop
    // cannot take it.
    asio::ip::tcp::socket intoLoop(std::error_code& error) &&;

private:
    AcceptedSocket(const asio::any_io_executor& executor, platform::SocketHandle handle, asio::ip::tcp protocol);
    // Hands the socket to the loop unless it is there already.
    void watch(std::error_code& error);

    asio::any_io_executor executor_;
    platform::SocketHandle handle_;
    asio::ip::tcp protocol_;
    asio::ip::tcp::socket watched_;  // open once the loop watches the socket
    bool open_;
};

template <typename Handler>
void AcceptedSocket::asyncWait(asio::socket_base::wait_type type, Handler&& handler) {
    std::error_code error;
    watch(error);
    if (error) {
        asio::post(executor_, [handler = std::forward<Handler>(handler), error]() mutable { handler(error); });
        return;
    }
    watched_.async_wait(type, std::forward<Handler>(handler));
}

}  // namespace qv
