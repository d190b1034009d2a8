#pragma once
// One accepted connection of the request port: as it starts, or else at its
// first read notification, it takes every byte that can be read as the
// request, answers it once and closes. A request that begins like an HTTP
// request other than the query form (a browser's POST or OPTIONS) is closed
// unanswered. A connection that sends nothing is
// closed the first-byte time-out after its connect; one that does not take its reply,
// after the idle time-out. The time-out runs only while the connection
// waits: one that is answered as it starts never sets it.

#include <array>
#include <asio/ip/address.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "lbagent/listener/AcceptedSocket.h"
#include "lbagent/listener/PeerConnection.h"

namespace qv {

class CDataServer;
class RequestListener;

class CRequestSocket : public PeerConnection, public std::enable_shared_from_this<CRequestSocket> {
public:
    // Reads take at most this many bytes at a time.
    static constexpr std::size_t readChunk = 256;
    // What is dropped after a request cut at maxRequest: this many reads of its buffer a turn of the loop.
    static constexpr int discardChunksPerTurn = 64;

    struct Limits {
        std::chrono::milliseconds idleTimeout;
        std::chrono::milliseconds firstByteTimeout;
        std::size_t maxRequest;
    };

    CRequestSocket(CDataServer& server, RequestListener& listener, AcceptedSocket socket, const asio::ip::address& peer,
                   const Limits& limits);
    CRequestSocket(const CRequestSocket&) = delete;
    CRequestSocket& operator=(const CRequestSocket&) = delete;

    // Waits for the request.
    void start() override;
    // Answers one whole request text: builds the reply and sends it.
    void handleRequest(const std::string& text);
    // Sends text, then closes the connection.
    void sendReply(std::string text);
    // Closes the connection at once and forgets the server and the listener,
    // which are going away; handlers still pending find it closed.
    void abandon() override;

    const asio::ip::address& peer() const override { return peer_; }

private:
    void waitForRequest();
    void onReceive(const std::error_code& error);
    // Takes the request if any byte of it is there; waits for it otherwise.
    void receive();
    void onClose();
    // Sends what is left of the reply, waiting while the socket takes no more.
    void sendRest();
    void onSent(const std::error_code& error);
    // Reads and drops what the peer still sends after a request cut at
    // maxRequest, so that closing does not reset the connection under the reply.
    void discardRest();
    void armDeadline(std::chrono::milliseconds timeout);
    void close();

    CDataServer* server_;
    RequestListener* listener_;
    AcceptedSocket socket_;
    asio::ip::address peer_;
    asio::steady_timer deadline_;
    Limits limits_;
    std::string reply_;
    std::size_t sent_ = 0;
    bool cut_ = false;
    bool waitedForRequest_ = false;
    bool replying_ = false;
    bool closed_ = false;
    std::array<char, 512> discard_{};
};

}  // namespace qv
