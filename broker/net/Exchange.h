#pragma once
// One request and its whole answer on a stream connection of its own, the way
// the agents' request port and HAProxy's runtime API both talk: connect, send
// the request, read until the peer closes. Bounded in time (one deadline for
// the whole exchange) and in size (an answer longer than the bound fails).
// The handler is called once, on the loop.

#include <array>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "support/error/Expected.h"
#include "support/format/Format.h"

namespace qv::broker {

using ExchangeResult = Expected<std::string, std::string>;

template <class Protocol>
class Exchange : public std::enable_shared_from_this<Exchange<Protocol>> {
public:
    using Done = std::function<void(ExchangeResult)>;

    static void start(asio::io_context& loop, const typename Protocol::endpoint& peer, std::string request,
                      std::size_t maxAnswer, std::chrono::milliseconds deadline, Done done) {
        auto exchange = std::shared_ptr<Exchange>(new Exchange(loop, std::move(request), maxAnswer, std::move(done)));
        exchange->run(peer, deadline);
    }

private:
    Exchange(asio::io_context& loop, std::string request, std::size_t maxAnswer, Done done)
        : socket_(loop), timer_(loop), request_(std::move(request)), maxAnswer_(maxAnswer), done_(std::move(done)) {}

    void run(const typename Protocol::endpoint& peer, std::chrono::milliseconds deadline) {
        timer_.expires_after(deadline);
        timer_.async_wait([self = this->shared_from_this(), deadline](const std::error_code& error) {
            if (!error)
                self->finish(Unexpected(format("no answer within %ld ms", static_cast<long>(deadline.count()))));
        });
        socket_.async_connect(peer, [self = this->shared_from_this()](const std::error_code& error) {
            if (error) return self->finish(Unexpected(error.message()));
            asio::async_write(self->socket_, asio::buffer(self->request_),
                              [self](const std::error_code& error, std::size_t) {
                                  if (error) return self->finish(Unexpected(error.message()));
                                  self->read();
                              });
        });
    }

    void read() {
        socket_.async_read_some(
            asio::buffer(chunk_), [self = this->shared_from_this()](const std::error_code& error, std::size_t n) {
                if (self->finished_) return;
                self->answer_.append(self->chunk_.data(), n);
                if (self->answer_.size() > self->maxAnswer_)
                    return self->finish(Unexpected(format("an answer longer than %lu bytes", self->maxAnswer_)));
                if (error == asio::error::eof) return self->finish(std::move(self->answer_));
                if (error) return self->finish(Unexpected(error.message()));
                self->read();
            });
    }

    void finish(ExchangeResult result) {
        if (finished_) return;
        finished_ = true;
        timer_.cancel();
        std::error_code ignored;
        socket_.close(ignored);
        done_(std::move(result));
    }

    typename Protocol::socket socket_;
    asio::steady_timer timer_;
    std::string request_;
    std::size_t maxAnswer_;
    Done done_;
    std::array<char, 16384> chunk_{};
    std::string answer_;
    bool finished_ = false;
};

}  // namespace qv::broker
