#pragma once
// A UDP socket on 127.0.0.1 that collects the datagrams sent to it.

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "lbagent/notifier/NotifierSettings.h"

namespace qv::test {

class UdpSink {
public:
    explicit UdpSink(asio::io_context& loop)
        : socket_(loop, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
        socket_.non_blocking(true);
    }

    int port() const { return socket_.local_endpoint().port(); }

    // A notifier that sends the figures of bits here: checked every tick with
    // windows of one sample, reported at least every 30 s, on a change of 5,
    // asked for from this machine.
    NotifierSettings notifier(std::int16_t id, unsigned bits) const {
        return {.id = id,
                .host = "127.0.0.1",
                .port = port(),
                .statBits = bits,
                .replyInterval = std::chrono::seconds(30),
                .percentChange = 5,
                .sampleRate = std::chrono::seconds(3),
                .windowSize = 1,
                .requester = asio::ip::make_address("127.0.0.1")};
    }

    // Every datagram that has arrived so far, oldest first.
    std::vector<std::string> take() {
        std::vector<std::string> received;
        char buffer[65536];
        asio::error_code error;
        for (;;) {
            const std::size_t n = socket_.receive(asio::buffer(buffer), 0, error);
            if (error) break;
            received.emplace_back(buffer, n);
        }
        return received;
    }

private:
    asio::ip::udp::socket socket_;
};

}  // namespace qv::test
