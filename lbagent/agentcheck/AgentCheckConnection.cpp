/*
 * Sends a prepared reply to one client, then waits for the client to close. start() arms one
 * deadline for the whole exchange and writes the reply; onSent ends the sending side, and readLine
 * and onRead then take in at most one line, looking only for its end. The pending operations hold
 * a shared pointer, so the object must be owned by one before start() and lives until its last
 * handler has run. Failures, the deadline and the peer's close all end in close().
 */
#include "lbagent/agentcheck/AgentCheckConnection.h"

#include <algorithm>
#include <asio/write.hpp>

#include "lbagent/listener/RequestListener.h"
#include "support/trace/TraceLog.h"

namespace qv {

AgentCheckConnection::AgentCheckConnection(RequestListener& listener, asio::ip::tcp::socket socket,
                                           const asio::ip::address& peer, std::chrono::milliseconds deadline,
                                           std::string reply)
    : listener_(&listener),
      socket_(std::move(socket)),
      peer_(peer),
      deadline_(socket_.get_executor()),
      timeout_(deadline),
      reply_(std::move(reply)) {}

void AgentCheckConnection::start() {
    deadline_.expires_after(timeout_);
    deadline_.async_wait([self = shared_from_this()](const std::error_code& error) {
        // Cancelling does not recall a handler already queued as expired, so closed_ is checked as
        // well.
        if (error || self->closed_) return;
        trace("Idle connection closed");
        self->close();
    });
    trace("Agent check %s", reply_.substr(0, reply_.find('\n')));
    asio::async_write(socket_, asio::buffer(reply_),
                      [self = shared_from_this()](const std::error_code& error, std::size_t) { self->onSent(error); });
}

void AgentCheckConnection::onSent(const std::error_code& error) {
    if (closed_) return;
    if (error) {
        trace("Error in Send %ld \n", static_cast<long>(error.value()));
        return close();
    }
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    readLine();
}

void AgentCheckConnection::readLine() {
    socket_.async_read_some(
        asio::buffer(line_.data() + received_, line_.size() - received_),
        [self = shared_from_this()](const std::error_code& error, std::size_t n) { self->onRead(error, n); });
}

void AgentCheckConnection::onRead(const std::error_code& error, std::size_t n) {
    if (closed_) return;
    if (error) return close();  // the peer's close, or a failed read: either way the exchange is over
    const char* const begin = line_.data() + received_;
    const char* const stop = begin + n;
    const char* const lineEnd = std::find(begin, stop, '\n');
    received_ += n;
    // Bytes beyond one line, or a line longer than the bound: nothing more is read.
    const bool beyond = received_ > maxLine || lineEnded_ || (lineEnd != stop && lineEnd + 1 != stop);
    // Updated only after the test above, so the read that brings the newline is not itself
    // refused: "a\n" passes and any later byte closes the connection, while "a\nb" in one read
    // closes it at once.
    lineEnded_ = lineEnded_ || lineEnd != stop;
    if (beyond) {
        trace("Agent check input beyond one line");
        return close();
    }
    readLine();
}

void AgentCheckConnection::close() {
    closed_ = true;
    deadline_.cancel();
    std::error_code ignored;
    socket_.close(ignored);
    if (listener_) listener_->forget(shared_from_this());
}

void AgentCheckConnection::abandon() {
    // Cleared first, so that close() does not call back into the listener.
    listener_ = nullptr;
    close();
}

}  // namespace qv
