#include "lbagent/listener/RequestSocket.h"

#include <algorithm>
#include <utility>

#include "lbagent/listener/RequestListener.h"
#include "lbagent/protocol/RequestDocument.h"
#include "lbagent/protocol/RequestHandler.h"
#include "lbagent/server/DataServer.h"
#include "support/trace/TraceLog.h"

namespace qv {

CRequestSocket::CRequestSocket(CDataServer& server, RequestListener& listener, AcceptedSocket socket,
                               const asio::ip::address& peer, const Limits& limits)
    : server_(&server),
      listener_(&listener),
      socket_(std::move(socket)),
      peer_(peer),
      deadline_(socket_.executor()),
      limits_(limits) {}

void CRequestSocket::start() {
    // The request has often come with the connection: it is taken at once,
    // and the connection waits only when nothing is there yet.
    receive();
}

void CRequestSocket::waitForRequest() {
    // The first-byte time-out counts from the peer's connect. A connection
    // with nothing to read at its start was held back by the system, silent,
    // for the listener's hold, which it has used already.
    if (!std::exchange(waitedForRequest_, true)) {
        const std::chrono::milliseconds held = listener_ ? listener_->silentHold() : std::chrono::seconds{0};
        armDeadline(
            std::max(std::chrono::milliseconds{0}, std::min(limits_.firstByteTimeout, limits_.idleTimeout) - held));
    }
    socket_.asyncWait(asio::socket_base::wait_read,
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
        const std::size_t n = socket_.readSome(buffer.data(), room, readError);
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
    if (CRequestDocument::isOtherHttpRequest(text)) {
        // A browser's POST or OPTIONS from any web page: never read, never answered.
        traceAt(Warning, "Request from %s is no request of this agent: closed unanswered", peer_.to_string());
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
    sendRest();
}

void CRequestSocket::sendRest() {
    // A reply the socket takes at once is done without a round through the loop.
    while (sent_ < reply_.size()) {
        std::error_code error;
        sent_ += socket_.writeSome(reply_.data() + sent_, reply_.size() - sent_, error);
        if (error == asio::error::would_block || error == asio::error::try_again) {
            armDeadline(limits_.idleTimeout);
            socket_.asyncWait(asio::socket_base::wait_write, [self = shared_from_this()](const std::error_code& error) {
                if (self->closed_) return;
                if (error) return self->onSent(error);
                self->sendRest();
            });
            return;
        }
        if (error) return onSent(error);
    }
    onSent({});
}

void CRequestSocket::onSent(const std::error_code& error) {
    if (closed_) return;
    if (error) {
        trace("Error in Send %ld \n", static_cast<long>(error.value()));
    } else if (cut_) {
        socket_.shutdownSend();
        armDeadline(limits_.idleTimeout);
        return discardRest();
    }
    close();
}

void CRequestSocket::discardRest() {
    // A few buffers a turn: a peer that never stops sending does not hold up the loop.
    for (int chunk = 0; chunk < discardChunksPerTurn; ++chunk) {
        std::error_code error;
        socket_.readSome(discard_.data(), discard_.size(), error);
        if (error == asio::error::would_block || error == asio::error::try_again) break;
        if (error) return close();  // the peer's close, or a failed read
    }
    socket_.asyncWait(asio::socket_base::wait_read, [self = shared_from_this()](const std::error_code& error) {
        if (self->closed_) return;
        if (error) return self->close();
        self->discardRest();
    });
}

void CRequestSocket::close() {
    closed_ = true;
    deadline_.cancel();
    socket_.close();
    if (listener_) listener_->forget(shared_from_this());
}

void CRequestSocket::abandon() {
    server_ = nullptr;
    listener_ = nullptr;
    close();
}

}  // namespace qv
