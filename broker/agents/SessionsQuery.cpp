/*
 * Sends the sessions request as one TCP exchange on the caller's loop and turns its outcome into a
 * single answer for the callback.
 */
#include "broker/agents/SessionsQuery.h"

#include "broker/net/Exchange.h"
#include "lbagent/sessions/SessionsReply.h"

namespace qv::broker {

void askSessions(asio::io_context& loop, const asio::ip::tcp::endpoint& agent, std::chrono::milliseconds deadline,
                 std::function<void(SessionsAnswer)> done) {
    Exchange<asio::ip::tcp>::start(loop, agent, "<qvalbreq type=\"sessions\"></qvalbreq>", maxReply, deadline,
                                   [done = std::move(done)](ExchangeResult reply) {
                                       // A failed exchange hands on its own error unparsed;
                                       // readSessionsReply sees only a reply that arrived.
                                       if (!reply) return done(Unexpected(reply.error()));
                                       done(readSessionsReply(*reply, maxSessionsPerServer));
                                   });
}

}  // namespace qv::broker
