#pragma once
// One connection of the agent-check port. The agent answers at once with its
// one line and closes its sending side: a load balancer that sends nothing
// first (HAProxy without agent-send) gets its answer without waiting, and one
// that sends a line first finds the answer waiting. It then reads at most one
// short line of what the peer sends, which it ignores, until the peer closes:
// closing with unread bytes would reset the connection under the answer.
// More than that line, or no close by the deadline, and it closes at once.

#include <array>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "lbagent/listener/PeerConnection.h"

namespace qv {

class RequestListener;

class AgentCheckConnection : public PeerConnection, public std::enable_shared_from_this<AgentCheckConnection> {
public:
    // The most a peer may send: one line of this many bytes, its line end included.
    static constexpr std::size_t maxLine = 256;

    // reply: the whole line to send; deadline: how long the peer may keep the connection.
    AgentCheckConnection(RequestListener& listener, asio::ip::tcp::socket socket, const asio::ip::address& peer,
                         std::chrono::milliseconds deadline, std::string reply);
    AgentCheckConnection(const AgentCheckConnection&) = delete;
    AgentCheckConnection& operator=(const AgentCheckConnection&) = delete;

    void start() override;
    void abandon() override;
    const asio::ip::address& peer() const override { return peer_; }

private:
    void onSent(const std::error_code& error);
    void readLine();
    void onRead(const std::error_code& error, std::size_t n);
    void close();

    RequestListener* listener_;
    asio::ip::tcp::socket socket_;
    asio::ip::address peer_;
    asio::steady_timer deadline_;
    std::chrono::milliseconds timeout_;
    std::string reply_;
    // One byte more than a line, to see a peer pass it.
    std::array<char, maxLine + 1> line_{};
    std::size_t received_ = 0;
    bool lineEnded_ = false;
    bool closed_ = false;
};

}  // namespace qv
