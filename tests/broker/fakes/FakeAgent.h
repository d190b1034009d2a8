#pragma once
// A server's agent as the broker sees it: on one loopback address and port,
// it answers every connection with the text it is given, or keeps silent.

#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

class FakeAgent {
public:
    FakeAgent(asio::io_context& loop, const char* address, unsigned short port)
        : acceptor_(loop, asio::ip::tcp::endpoint(asio::ip::make_address(address), port)) {
        accept();
    }

    unsigned short port() const { return acceptor_.local_endpoint().port(); }

    // What it answers; nothing: it reads the request and never answers.
    std::optional<std::string> reply;
    int asked = 0;

private:
    struct Connection {
        explicit Connection(asio::ip::tcp::socket s) : socket(std::move(s)) {}
        asio::ip::tcp::socket socket;
        std::array<char, 256> request{};
        std::string reply;
    };

    void accept() {
        acceptor_.async_accept([this](const std::error_code& error, asio::ip::tcp::socket socket) {
            if (error) return;
            ++asked;
            auto connection = std::make_shared<Connection>(std::move(socket));
            silent_.push_back(connection);  // a silent one stays open until the agent goes
            connection->socket.async_read_some(
                asio::buffer(connection->request), [this, connection](const std::error_code& e, std::size_t) {
                    if (e || !reply) return;
                    connection->reply = *reply;
                    asio::async_write(connection->socket, asio::buffer(connection->reply),
                                      [connection](const std::error_code&, std::size_t) {
                                          std::error_code ignored;
                                          connection->socket.close(ignored);
                                      });
                });
            accept();
        });
    }

    asio::ip::tcp::acceptor acceptor_;
    std::vector<std::shared_ptr<Connection>> silent_;
};

}  // namespace qv::test
