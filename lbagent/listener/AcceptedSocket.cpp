/*
 * Owns an accepted socket in one of two ways: as a plain handle read and written directly, or,
 * once watch has run, through the asio socket watched_. The flag open_ says whether this object
 * still has a socket to close; moving from it, closing it or handing the socket over clears the
 * flag, so that the handle is closed only once.
 */
#include "lbagent/listener/AcceptedSocket.h"

namespace qv {

AcceptedSocket AcceptedSocket::accept(asio::ip::tcp::acceptor& listener, asio::ip::tcp::endpoint& peer,
                                      std::error_code& error) {
    const platform::SocketHandle handle = platform::acceptWaiting(listener.native_handle(), peer, error);
    AcceptedSocket accepted(listener.get_executor(), handle, peer.protocol());
    // After an error there is no accepted socket behind the handle, so the destructor must not try
    // to close it.
    accepted.open_ = !error;
    return accepted;
}

AcceptedSocket::AcceptedSocket(const asio::any_io_executor& executor, platform::SocketHandle handle,
                               asio::ip::tcp protocol)
    : executor_(executor), handle_(handle), protocol_(protocol), watched_(executor), open_(true) {}

// The source keeps its copy of the handle but loses open_, so its destructor leaves the socket
// alone.
AcceptedSocket::AcceptedSocket(AcceptedSocket&& other) noexcept
    : executor_(other.executor_),
      handle_(other.handle_),
      protocol_(other.protocol_),
      watched_(std::move(other.watched_)),
      open_(std::exchange(other.open_, false)) {}

std::size_t AcceptedSocket::readSome(char* data, std::size_t size, std::error_code& error) {
    if (!open_) {
        error = asio::error::bad_descriptor;
        return 0;
    }
    return platform::receiveSome(handle_, data, size, error);
}

std::size_t AcceptedSocket::writeSome(const char* data, std::size_t size, std::error_code& error) {
    if (!open_) {
        error = asio::error::bad_descriptor;
        return 0;
    }
    return platform::sendSome(handle_, data, size, error);
}

void AcceptedSocket::watch(std::error_code& error) {
    if (!open_) {
        error = asio::error::bad_descriptor;
        return;
    }
    if (watched_.is_open()) return;
    watched_.assign(protocol_, handle_, error);
    // A failed assign leaves watched_ closed, so close releases the plain handle itself.
    if (error) close();
}

void AcceptedSocket::shutdownSend() {
    std::error_code error;
    watch(error);
    if (!error) watched_.shutdown(asio::ip::tcp::socket::shutdown_send, error);
}

void AcceptedSocket::close() {
    if (!std::exchange(open_, false)) return;
    // Once watched_ holds the handle, closing through it also cancels the waits pending there.
    if (watched_.is_open()) {
        std::error_code ignored;
        watched_.close(ignored);
    } else {
        platform::closeSocket(handle_);
    }
}

asio::ip::tcp::socket AcceptedSocket::intoLoop(std::error_code& error) && {
    // This has to run while open_ is still set, or watch would give bad_descriptor.
    watch(error);
    open_ = false;  // the returned socket owns it now
    return std::move(watched_);
}

}  // namespace qv
