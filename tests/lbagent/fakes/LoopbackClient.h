#pragma once
// A peer of the request port on 127.0.0.1 (or ::1), driven on the test's own
// loop: it connects, sends a request and reads the reply until the agent closes.

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <optional>
#include <string>

namespace qv::test {

class LoopbackClient {
public:
    // from: the IPv4 loopback address to connect from, when not the system's
    // choice; to: the loopback address to connect to.
    LoopbackClient(asio::io_context& loop, int port, const char* from = nullptr, const char* to = "127.0.0.1")
        : loop_(loop), socket_(loop), port_(port), to_(asio::ip::make_address(to)) {
        if (!from) return;
        socket_.open(asio::ip::tcp::v4());
        socket_.bind({asio::ip::make_address_v4(from), 0});
    }

    // Connects; false when the port refuses.
    bool connect() {
        bool done = false;
        std::error_code result;
        socket_.async_connect(endpoint(), [&](const std::error_code& error) {
            result = error;
            done = true;
        });
        return wait(done) && !result;
    }

    void send(const std::string& request) {
        bool done = false;
        asio::async_write(socket_, asio::buffer(request), [&](const std::error_code&, std::size_t) { done = true; });
        wait(done);
    }

    // No more data from this side; the agent sees an orderly close.
    void closeSending() { socket_.shutdown(asio::ip::tcp::socket::shutdown_send); }
    void close() { socket_.close(); }

    // Everything the agent sends until it closes; nullopt when it does not
    // close within the time limit.
    std::optional<std::string> receive(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        bool done = false;
        std::string reply;
        asio::async_read(socket_, asio::dynamic_buffer(reply),
                         [&](const std::error_code&, std::size_t) { done = true; });
        if (!wait(done, limit)) return std::nullopt;
        return reply;
    }

    // connect, send, receive; nullopt when the port refuses or no reply ends.
    std::optional<std::string> exchange(const std::string& request) {
        if (!connect()) return std::nullopt;
        send(request);
        return receive();
    }

    asio::ip::tcp::socket& socket() { return socket_; }

private:
    asio::ip::tcp::endpoint endpoint() const { return {to_, static_cast<unsigned short>(port_)}; }

    // Runs the loop until done or the limit; on time-out the operation is
    // cancelled (and its handler run) before false is returned.
    bool wait(const bool& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        loop_.restart();
        while (!done && std::chrono::steady_clock::now() < end) loop_.run_one_for(std::chrono::milliseconds(20));
        if (done) return true;
        socket_.cancel();
        while (!done) loop_.run_one();
        return false;
    }

    asio::io_context& loop_;
    asio::ip::tcp::socket socket_;
    int port_;
    asio::ip::address to_;
};

// The reply of one request to the port; nullopt when there is none.
inline std::optional<std::string> exchange(asio::io_context& loop, int port, const std::string& request) {
    return LoopbackClient(loop, port).exchange(request);
}

}  // namespace qv::test
