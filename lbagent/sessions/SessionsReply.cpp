/*
 * Writes user sessions as elements of an XML reply and reads such a reply back. The reader checks
 * the document's element and type first, then passes each session to readSession(), which fetches
 * the fields with onlyChild() and restores the user name with unescaped(). One bad session refuses
 * the whole reply, so the caller gets either the full list or a text that says why not.
 */
#include "lbagent/sessions/SessionsReply.h"

#include <charconv>
#include <optional>

#include "support/format/Format.h"

namespace qv {

namespace {

constexpr std::string_view connectedText = "connected";
constexpr std::string_view disconnectedText = "disconnected";

// The text the writer escaped, its references turned back; nothing when it
// holds an '&' the writer does not write.
std::optional<std::string> unescaped(std::string_view text) {
    static constexpr std::pair<std::string_view, char> references[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        // With no '&' left, amp is npos and substr() takes the whole rest.
        out.append(text.substr(0, amp));
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp);
        bool known = false;
        for (const auto& [reference, c] : references) {
            if (text.starts_with(reference)) {
                // The character goes straight to the output and is not looked at again, so
                // "&amp;lt;" becomes "&lt;" and not "<".
                out += c;
                text.remove_prefix(reference.size());
                known = true;
                break;
            }
        }
        if (!known) return std::nullopt;
    }
    return out;
}

// The text of the one child of that name; nothing when there is none or more than one.
std::optional<std::string_view> onlyChild(const CXmlElement& element, std::string_view name) {
    // The search relies on children being sorted by name: equal names are then neighbours, and one
    // look past the first match finds a duplicate.
    const auto& children = element.children();
    auto at = CXmlElement::lowerBound(children, name);
    if (at == children.end() || (*at)->name() != name) return std::nullopt;
    const std::string_view text = (*at)->text();
    if (++at != children.end() && (*at)->name() == name) return std::nullopt;
    return text;
}

// A missing, doubled or malformed field refuses the session, while children of other names are
// ignored.
std::optional<UserSession> readSession(const CXmlElement& element) {
    const auto user = onlyChild(element, "user");
    const auto state = onlyChild(element, "state");
    const auto since = onlyChild(element, "since");
    if (!user || !state || !since) return std::nullopt;
    UserSession session;
    auto name = unescaped(*user);
    if (!name || name->empty()) return std::nullopt;
    session.user = std::move(*name);
    if (*state == connectedText)
        session.connected = true;
    else if (*state != disconnectedText)
        return std::nullopt;
    const char* end = since->data() + since->size();
    // std::from_chars stops at the first character that is no digit, so stop must be the end:
    // "17x" is refused although 17 was read. A number too large comes back as an error, and "-5"
    // parses but fails the test for a negative value.
    const auto [stop, error] = std::from_chars(since->data(), end, session.since);
    if (since->empty() || error != std::errc() || stop != end || session.since < 0) return std::nullopt;
    return session;
}

}  // namespace

void addSessions(CXmlDocument& reply, const std::vector<UserSession>& sessions) {
    for (const UserSession& session : sessions) {
        reply.addElement("session");
        reply.down();
        reply.addElement("user", session.user);
        reply.addElement("state", session.connected ? connectedText : disconnectedText);
        reply.addElement("since", std::to_string(session.since));
        // Back to where the cursor was, so that the next session becomes a sibling and not a child
        // of this one.
        reply.up();
    }
}

Expected<std::vector<UserSession>, std::string> readSessionsReply(std::string_view text, std::size_t maxSessions) {
    CXmlDocument document(false);
    if (!document.parse(text) || !document.findElement("qvalbreply"))
        return Unexpected(std::string("not a qvalbreply document"));
    std::string type;
    document.getAttribute("type", type);
    if (type == "error") {
        std::string error;
        if (document.findElement("error")) {
            document.getText(error);
            document.up();
        }
        // If the references cannot be turned back, the raw text is quoted, so the agent's message
        // is not lost.
        return Unexpected(format("the agent answered with the error \"%s\"", unescaped(error).value_or(error)));
    }
    if (type != sessionsType) return Unexpected(format("a reply of type \"%s\"", type));
    std::vector<UserSession> sessions;
    const auto& children = document.current()->children();
    for (auto at = CXmlElement::lowerBound(children, "session"); at != children.end() && (*at)->name() == "session";
         ++at) {
        // Tested before the next session is read: with a maximum of 2, two sessions pass and a
        // third refuses the reply.
        if (sessions.size() == maxSessions) return Unexpected(format("more than %lu sessions", maxSessions));
        auto session = readSession(**at);
        // Counted from 1: after two good sessions the bad one is called session 3.
        if (!session) return Unexpected(format("session %lu is malformed", sessions.size() + 1));
        sessions.push_back(std::move(*session));
    }
    return sessions;
}

}  // namespace qv
