#pragma once
// The reply to a sessions request, written by the agent and read by the
// broker: after "version", one "session" element per session holding its
// "user", its "state" ("connected" or "disconnected") and "since" (decimal
// seconds since 1970 UTC).
//   <qvalbreply type="sessions" ><session ><since >1700000000</since>
//   <state >disconnected</state><user >alice</user></session>
//   <version >1.0</version></qvalbreply>
// The writer escapes '&', '<' and '>' in a user name; the reader turns the
// references back.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lbagent/sessions/UserSession.h"
#include "lbagent/xml/XmlDocument.h"
#include "support/error/Expected.h"

namespace qv {

// The reply's type, and the request's.
inline constexpr std::string_view sessionsType = "sessions";

// Adds one "session" element per session under the reply's cursor, in the
// order given.
void addSessions(CXmlDocument& reply, const std::vector<UserSession>& sessions);

// The sessions of a reply text; why not, when it is not a sessions reply
// with at most maxSessions well-formed sessions.
Expected<std::vector<UserSession>, std::string> readSessionsReply(std::string_view text, std::size_t maxSessions);

}  // namespace qv
