#pragma once
// What a peer's create request asks of a data notifier: where its packets go,
// which figures they carry, how often the figures are checked and reported
// and how big a change matters.

#include <asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <string>

namespace qv {

struct NotifierSettings {
    std::int16_t id = 0;
    std::string host;
    int port = 0;
    unsigned statBits = 0;
    std::chrono::milliseconds replyInterval{0};
    int percentChange = 0;
    std::chrono::milliseconds sampleRate{0};
    int windowSize = 0;
    // The peer whose create request made the notifier: its host is looked up in that peer's turn.
    asio::ip::address requester;
};

}  // namespace qv
