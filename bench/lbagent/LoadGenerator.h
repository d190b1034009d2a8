#pragma once
// A load generator for the request port: a number of concurrent peers on one
// loop, each sending one request per connection (connect, send, read the
// reply until the server closes) again and again, checking every reply and
// timing every exchange.

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace qv::bench {

struct LoadResult {
    std::size_t correct = 0;
    std::size_t wrong = 0;   // a reply other than the expected one
    std::size_t failed = 0;  // refused, reset or cut off
    double seconds = 0;
    std::vector<double> latencies;  // microseconds, one per correct exchange

    double requestsPerSecond() const { return seconds > 0 ? static_cast<double>(correct) / seconds : 0; }
    // The latency below which share (0..1) of the exchanges stayed.
    double percentile(double share) {
        if (latencies.empty()) return 0;
        std::sort(latencies.begin(), latencies.end());
        const auto at = static_cast<std::size_t>(share * static_cast<double>(latencies.size() - 1));
        return latencies[at];
    }
};

class LoadGenerator {
public:
    using Clock = std::chrono::steady_clock;

    LoadGenerator(asio::io_context& loop, asio::ip::tcp::endpoint server, std::string request, std::string expected)
        : loop_(loop), server_(server), request_(std::move(request)), expected_(std::move(expected)) {}

    // Runs clients peers until each has made perClient exchanges (0: no
    // count) or until duration has passed, whichever is first.
    LoadResult run(int clients, int perClient, std::chrono::milliseconds duration) {
        result_ = LoadResult{};
        perClient_ = perClient;
        deadline_ = Clock::now() + duration;
        std::vector<std::shared_ptr<Peer>> peers;
        for (int i = 0; i < clients; ++i) {
            peers.push_back(std::make_shared<Peer>(loop_));
            begin(peers.back());
        }
        const auto start = Clock::now();
        loop_.restart();
        loop_.run_until(deadline_ + std::chrono::seconds(5));  // the last exchanges finish after the deadline
        result_.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (auto& peer : peers) peer->socket.close();
        loop_.restart();
        loop_.poll();
        return result_;
    }

private:
    struct Peer {
        explicit Peer(asio::io_context& loop) : socket(loop) {}
        asio::ip::tcp::socket socket;
        std::string reply;
        Clock::time_point started;
        int done = 0;
    };

    void begin(const std::shared_ptr<Peer>& peer) {
        if ((perClient_ > 0 && peer->done >= perClient_) || Clock::now() >= deadline_) return;
        peer->socket = asio::ip::tcp::socket(loop_);
        peer->reply.clear();
        peer->started = Clock::now();
        peer->socket.async_connect(server_, [this, peer](const std::error_code& error) {
            if (error) return finish(peer, false);
            asio::async_write(peer->socket, asio::buffer(request_),
                              [this, peer](const std::error_code& error, std::size_t) {
                                  if (error) return finish(peer, false);
                                  asio::async_read(peer->socket, asio::dynamic_buffer(peer->reply),
                                                   [this, peer](const std::error_code& error, std::size_t) {
                                                       finish(peer, error == asio::error::eof);
                                                   });
                              });
        });
    }

    void finish(const std::shared_ptr<Peer>& peer, bool closedCleanly) {
        std::error_code ignored;
        peer->socket.close(ignored);
        ++peer->done;
        if (!closedCleanly) {
            ++result_.failed;
        } else if (peer->reply != expected_) {
            ++result_.wrong;
        } else {
            ++result_.correct;
            result_.latencies.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - peer->started).count());
        }
        begin(peer);
    }

    asio::io_context& loop_;
    asio::ip::tcp::endpoint server_;
    std::string request_;
    std::string expected_;
    int perClient_ = 0;
    Clock::time_point deadline_;
    LoadResult result_;
};

}  // namespace qv::bench
