#include "lbagent/listener/RequestSocket.h"

#include <algorithm>
#include <asio/write.hpp>

#include "lbagent/listener/RequestListener.h"
#include "lbagent/protocol/RequestHandler.h"
#include "lbagent/server/DataServer.h"
#include "support/trace/TraceLog.h"

namespace qv {

CRequestSocket::CRequestSocket(CDataServer& server, RequestListener& listener, asio::ip::tcp::socket socket,
                               const asio::ip::address& peer, const Limits& limits)
    : server_(&server),
      listener_(&listener),
      socket_(std::move(socket)),
      peer_(peer),
      deadline_(socket_.get_executor()),
      limits_(limits) {}

void CRequestSocket::start() {
    std::error_code ignored;
    socket_.non_blocking(true, ignored);
    armDeadline(std::min(limits_.firstByteTimeout, limits_.idleTimeout));
    // The request has often come with the connection: it is taken at once,
    // and the connection waits only when nothing is there yet.
    receive();
}

void CRequestSocket::waitForRequest() {
    socket_.async_wait(asio::ip::tcp::socket::wait_read,
                       [self = shared_from_this()](const std::error_code& error) { self->onReceive(error); });
}

void CRequestSocket::armDeadline(std::chrono::milliseconds timeout) {
    deadline_.expires_after(timeout);
    deadline_.async_wait([self = shared_from_this()](const std::error_code& error) {
        if (error || self->closed_) return;
        trace("Idle connection closed");
        self->close();
    });
}

void CRequestSocket::onReceive(const std::error_code& error) {
    if (closed_) return;
    if (error) {
        close();
        return;
    }
    receive();
}

void CRequestSocket::receive() {
    // The request is every byte readable now, up to maxRequest. A read that
    // leaves room in the buffer has emptied what the socket held.
    std::string text;
    std::array<char, readChunk> buffer;
    for (;;) {
        const std::size_t room = std::min(buffer.size(), limits_.maxRequest - text.size());
        std::error_code readError;
        const std::size_t n = socket_.read_some(asio::buffer(buffer.data(), room), readError);
        if (!readError) {
            text.append(buffer.data(), n);
            if (text.size() >= limits_.maxRequest) {
                cut_ = true;
                break;
            }
            if (n < room) break;
            continue;
        }
        if (readError == asio::error::would_block) {
            if (text.empty()) return waitForRequest();  // nothing there after all
            break;
        }
        if (readError == asio::error::eof) {
            // The peer has finished sending; what came before its close is the request.
            if (text.empty()) return onClose();
            break;
        }
        trace("Receive failed %ld \n", static_cast<long>(readError.value()));
        close();
        return;
    }
    handleRequest(text);
}

void CRequestSocket::handleRequest(const std::string& text) {
    trace("RECEIVE %s", text);
    // The reply may come after the server has gone (an admin whose settings are
    // still being stored): a closed connection drops it.
    std::make_shared<RequestHandler>(*server_, peer_)->reply(text, [self = shared_from_this()](std::string reply) {
        if (!self->closed_) self->sendReply(std::move(reply));
    });
    // A reply still to come: the peer waits for it at most the idle time.
    if (!closed_ && !replying_) armDeadline(limits_.idleTimeout);
}

void CRequestSocket::onClose() {
    trace("Close");
    close();
}

void CRequestSocket::sendReply(std::string text) {
    replying_ = true;
    reply_ = std::move(text);
    // A reply the socket takes at once is done without a round through the loop.
    std::error_code error;
    const std::size_t sent = reply_.empty() ? 0 : socket_.write_some(asio::buffer(reply_), error);
    if (error == asio::error::would_block) error.clear();
    if (error || sent == reply_.size()) return onSent(error);
    armDeadline(limits_.idleTimeout);
    asio::async_write(socket_, asio::buffer(reply_) + sent,
                      [self = shared_from_this()](const std::error_code& error, std::size_t) { self->onSent(error); });
}

void CRequestSocket::onSent(const std::error_code& error) {
    if (closed_) return;
    if (error) {
        trace("Error in Send %ld \n", static_cast<long>(error.value()));
    } else if (cut_) {
        std::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        armDeadline(limits_.idleTimeout);
        return discardRest();
    }
    close();
}

void CRequestSocket::discardRest() {
    socket_.async_read_some(asio::buffer(discard_),
                            [self = shared_from_this()](const std::error_code& error, std::size_t) {
                                if (self->closed_) return;
                                if (error) return self->close();
                                self->discardRest();
                            });
}

void CRequestSocket::close() {
    closed_ = true;
    deadline_.cancel();
    std::error_code ignored;
    socket_.close(ignored);
    if (listener_) listener_->forget(shared_from_this());
}

void CRequestSocket::abandon() {
    server_ = nullptr;
    listener_ = nullptr;
    close();
}

}  // namespace qv
