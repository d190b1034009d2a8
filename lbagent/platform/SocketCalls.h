#pragma once
// The socket calls the request port makes itself, without the loop: taking a
// waiting connection and reading and writing it while it needs no waiting.
// Every call returns at once. Errors are the system's numbers in the
// category Asio uses, so that a call that would have to wait gives
// asio::error::would_block; a peer that has closed gives asio::error::eof.

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <system_error>

namespace qv::platform {

using SocketHandle = asio::ip::tcp::socket::native_handle_type;

// The next connection waiting on the listening socket, made non-blocking,
// with its peer's address in peer; would_block when none waits.
SocketHandle acceptWaiting(SocketHandle listener, asio::ip::tcp::endpoint& peer, std::error_code& error);
std::size_t receiveSome(SocketHandle socket, char* data, std::size_t size, std::error_code& error);
std::size_t sendSome(SocketHandle socket, const char* data, std::size_t size, std::error_code& error);
void closeSocket(SocketHandle socket);

// Lets a listening socket, before its bind, take its port again while old
// connections of it linger, and lets no other socket share the port:
// SO_REUSEADDR on Linux, which never shares a port with a live listener;
// SO_EXCLUSIVEADDRUSE on Windows, where SO_REUSEADDR would let another
// socket take the port from under it.
std::error_code claimPortAlone(SocketHandle listener);

// Asks the system to hand over the listening socket's connections only once
// their first bytes have come, or once their peer has been silent for the
// time returned. Zero where the system cannot: connections then come as soon
// as they are made.
std::chrono::seconds handOverOnFirstData(SocketHandle listener);

}  // namespace qv::platform
