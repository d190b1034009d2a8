#pragma once
// Asks one server's agent for its sessions: the sessions request on its
// request port, the reply read whole within the deadline and at most
// maxReply bytes, then parsed; a reply that is not the expected XML is an
// error like no reply at all.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "lbagent/sessions/UserSession.h"
#include "support/error/Expected.h"

namespace qv::broker {

inline constexpr std::size_t maxReply = 1 << 20;
inline constexpr std::size_t maxSessionsPerServer = 10000;

using SessionsAnswer = Expected<std::vector<UserSession>, std::string>;

void askSessions(asio::io_context& loop, const asio::ip::tcp::endpoint& agent, std::chrono::milliseconds deadline,
                 std::function<void(SessionsAnswer)> done);

}  // namespace qv::broker
