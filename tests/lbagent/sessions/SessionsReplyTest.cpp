/*
 * Checks that session lists survive being written to XML and read back, and that the reader turns
 * down texts that stray from that form. The first test sends UserSession values through
 * addSessions inside a reply element and compares what readSessionsReply returns with the
 * originals. The second assembles reply texts by hand, each wrong in its own way, and compares the
 * exact error message, so rewording an error breaks it.
 */
#include "lbagent/sessions/SessionsReply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// The down() call makes the version and the sessions children of qvalbreply; up() steps back out
// before the text is taken.
std::string written(const std::vector<UserSession>& sessions) {
    CXmlDocument reply(true);
    reply.addElement("qvalbreply");
    reply.setAttribute("type", "sessions");
    reply.down();
    reply.addElement("version", "1.0");
    addSessions(reply, sessions);
    reply.up();
    return reply.toString();
}

// Whatever a system calls its users comes back as it went out.
TEST(SessionsReply, ReadsBackWhatTheAgentWrites) {
    // The third name mixes a ready-made entity, tags, quotes, a tab, a control byte and a two-byte
    // UTF-8 letter, so escaping that is left out or undone twice would change it.
    const std::vector<UserSession> sessions{{"alice", false, 1'700'000'000},
                                            {"CORP\\Bob", true, 0},
                                            {"&amp; <user>x</user> \"q\" ;#\t\x01\xc3\xa9", true, 42}};
    const auto read = readSessionsReply(written(sessions), 10);
    ASSERT_TRUE(read.hasValue()) << read.error();
    EXPECT_EQ(*read, sessions);
    // An empty list is a valid reply. The fallback is the non-empty list, so a failed read shows
    // up as a mismatch instead of passing as empty.
    EXPECT_EQ(readSessionsReply(written({}), 10).valueOr(sessions), std::vector<UserSession>{});
}

TEST(SessionsReply, RefusesAnythingElse) {
    const std::string decl(CXmlDocument::declaration);
    auto reply = [&](const std::string& sessions) {
        return decl + "<qvalbreply type=\"sessions\" >" + sessions + "<version >1.0</version></qvalbreply>";
    };
    // Inserts its arguments unescaped, which is how the raw '&' of a&b reaches the reader.
    auto session = [](const std::string& user, const std::string& state, const std::string& since) {
        return "<session ><since >" + since + "</since><state >" + state + "</state><user >" + user +
               "</user></session>";
    };
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases{
        {"no XML", "HTTP/1.0 200 OK\r\n\r\n", "not a qvalbreply document"},
        {"cut short", reply(session("a", "connected", "1")).substr(0, 80), "not a qvalbreply document"},
        {"another root", decl + "<qvalbdata ></qvalbdata>", "not a qvalbreply document"},
        {"a refusal",
         decl + "<qvalbreply type=\"error\" ><error >Error. Not allowed from 10.0.0.1 </error><version >1.0</version>"
                "</qvalbreply>",
         "the agent answered with the error \"Error. Not allowed from 10.0.0.1 \""},
        {"an older agent: an unknown type", decl + "<qvalbreply type=\"get\" ></qvalbreply>",
         "a reply of type \"get\""},
        {"no user", reply("<session ><since >1</since><state >connected</state></session>"), "session 1 is malformed"},
        {"an empty user", reply(session("", "connected", "1")), "session 1 is malformed"},
        {"two users",
         reply("<session ><since >1</since><state >connected</state><user >a</user><user >b</user>"
               "</session>"),
         "session 1 is malformed"},
        {"an unknown state", reply(session("a", "connected", "1") + session("b", "active", "1")),
         "session 2 is malformed"},
        {"a negative time", reply(session("a", "connected", "-1")), "session 1 is malformed"},
        {"a time with letters", reply(session("a", "connected", "12x")), "session 1 is malformed"},
        {"a time too large", reply(session("a", "connected", "99999999999999999999")), "session 1 is malformed"},
        {"an '&' the agent does not write", reply(session("a&b", "connected", "1")), "session 1 is malformed"},
        {"more sessions than the bound",
         reply(session("a", "connected", "1") + session("b", "connected", "1") + session("c", "connected", "1")),
         "more than 2 sessions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With a bound of 2, the two-session case gets as far as its malformed second session,
        // counted from 1, while three well-formed sessions exceed the bound.
        const auto read = readSessionsReply(c.text, 2);
        ASSERT_FALSE(read.hasValue());
        EXPECT_EQ(read.error(), c.error);
    }
}

}  // namespace
}  // namespace qv
