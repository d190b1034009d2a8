// The shares of a Windows user from the machine's and the user's values:
// every form of a value's name, the values left out and why, the user's
// values over the machine's, the logins of the shares' servers, and the RDP
// servers a set of shares is for.

#include <gtest/gtest.h>

#include <map>

#include "client/options/ServerPattern.h"
#include "client/options/ShareSettings.h"
#include "support/text/Utf.h"

namespace qv::dm::client {
namespace {

// These names only label the lines about values left out. The values themselves are passed in as
// arrays, so the tests need no registry.
constexpr char machine[] = "HKLM\\Shares";
constexpr char user[] = "HKCU\\Shares";

struct Expected {
    char16_t letter;
    Share::Search search;
    std::u16string display;
    std::u16string uri;
};

void expectShares(const std::vector<Share>& shares, const std::vector<Expected>& expected) {
    // A failed ASSERT leaves only this helper, which is enough to keep the loop from indexing past
    // the shorter list; the calling test goes on.
    ASSERT_EQ(shares.size(), expected.size());
    for (std::size_t i = 0; i < shares.size(); ++i) {
        EXPECT_EQ(shares[i].letter, expected[i].letter) << i;
        EXPECT_EQ(shares[i].search, expected[i].search) << i;
        EXPECT_EQ(shares[i].displayName, expected[i].display) << i;
        EXPECT_EQ(shares[i].uri, expected[i].uri) << i;
    }
}

TEST(ShareSettings, EveryFormOfAValueInTheOrderOfTheLetters) {
    // The letters are given as Z, P, H, Q, R to show the sorting. After the letter, + means
    // Search::Up and - means Search::Down, and a name may follow a colon.
    const std::vector<ShareValue> values = {
        {u"z-", u"SMB://fs/x?y"},         {u"P+:Project Data", u"smb://fs/data"},
        {u"H", u"smb://fileserver/home"}, {u"Q:Qu\u00e4l", u"smb://fs/q"},
        {u"R-:Old", u"smb://fs/r"},
    };
    const auto settings = readShareSettings(values, machine, {}, user);
    EXPECT_TRUE(settings.lines.empty());
    expectShares(settings.shares, {{u'H', Share::Search::None, u"home", u"smb://fileserver/home"},
                                   {u'P', Share::Search::Up, u"Project Data", u"smb://fs/data"},
                                   {u'Q', Share::Search::None, u"Qu\u00e4l", u"smb://fs/q"},
                                   {u'R', Share::Search::Down, u"Old", u"smb://fs/r"},
                                   {u'Z', Share::Search::Down, u"x", u"SMB://fs/x?y"}});
}

TEST(ShareSettings, BadValuesAreLeftOutWithALine) {
    const struct {
        ShareValue value;
        std::string line;
    } cases[] = {
        {{u"", u"smb://a/b"}, "HKCU\\Shares value \"\": the drive is not A to Z; left out"},
        {{u"1", u"smb://a/b"}, "HKCU\\Shares value \"1\": the drive is not A to Z; left out"},
        {{u"HX", u"smb://a/b"}, "HKCU\\Shares value \"HX\": expected LETTER[+|-][:NAME]=URI; left out"},
        {{u"H+:", u"smb://a/b"}, "HKCU\\Shares value \"H+:\": expected LETTER[+|-][:NAME]=URI; left out"},
        {{u"H", u"http://a/b"}, "HKCU\\Shares value \"H\": the URI is not smb://server/share; left out"},
        {{u"H", u"smb://server"}, "HKCU\\Shares value \"H\": the URI is not smb://server/share; left out"},
        {{u"H", std::nullopt}, "HKCU\\Shares value \"H\": not a text value; left out"},
    };
    for (const auto& c : cases) {
        // The good value K beside each bad one shows that a bad value takes out only itself.
        const ShareValue values[] = {c.value, {u"K", u"smb://a/k"}};
        const auto settings = readShareSettings({}, machine, values, user);
        EXPECT_EQ(settings.lines, std::vector<std::string>{c.line});
        expectShares(settings.shares, {{u'K', Share::Search::None, u"k", u"smb://a/k"}});
    }
    // Letters are compared without case, so "h+" names drive H: again. Within one set of values
    // the first one stays and the later one gets the line.
    const ShareValue twice[] = {{u"H", u"smb://a/b"}, {u"h+", u"smb://a/c"}};
    const auto settings = readShareSettings(twice, machine, {}, user);
    EXPECT_EQ(settings.lines, std::vector<std::string>{"HKLM\\Shares value \"h+\": drive H: is named twice; left out"});
    expectShares(settings.shares, {{u'H', Share::Search::None, u"b", u"smb://a/b"}});
}

TEST(ShareSettings, TheUsersValuesOverTheMachines) {
    const ShareValue machineValues[] = {{u"H:Home", u"smb://fileserver/home"},
                                        {u"P", u"smb://fileserver/old"},
                                        {u"Q", u"smb://fileserver/q"},
                                        {u"S", u"smb://fileserver/s"}};
    const ShareValue userValues[] = {{u"p+", u"smb://fileserver/data"},  // replaces the machine's P
                                     {u"Q", u""},                        // takes Q away
                                     {u"S", u"ftp://x/y"},               // refused: the machine's S stays
                                     {u"U", u"smb://other/u"}};
    const auto settings = readShareSettings(machineValues, machine, userValues, user);
    // Only S has a line. The empty text of Q is a valid way to remove the machine's share, so it
    // is not reported as a bad URI.
    EXPECT_EQ(settings.lines,
              std::vector<std::string>{"HKCU\\Shares value \"S\": the URI is not smb://server/share; left out"});
    // The user's value replaces the machine's whole: P takes its search, URI and display name
    // "data" from "p+", with nothing left of "old". The two sets come out merged in the order of
    // the letters.
    expectShares(settings.shares, {{u'H', Share::Search::None, u"Home", u"smb://fileserver/home"},
                                   {u'P', Share::Search::Up, u"data", u"smb://fileserver/data"},
                                   {u'S', Share::Search::None, u"s", u"smb://fileserver/s"},
                                   {u'U', Share::Search::None, u"u", u"smb://other/u"}});
}

TEST(ShareSettings, EachServersLoginIsLookedUpOnce) {
    // Four shares on three servers: "FileServer" and "fileserver" differ only in case and count as
    // one.
    const ShareValue values[] = {{u"H", u"smb://FileServer/home"},
                                 {u"P", u"smb://fileserver/data"},
                                 {u"Q", u"smb://open/q"},
                                 {u"R", u"smb://broken/r"}};
    auto settings = readShareSettings(values, machine, {}, user);
    // Keyed by the exact spelling asked for, so a second question for "fileserver" would show up
    // as an entry of its own. The expected map has just the first share's spelling, asked once.
    std::map<std::u16string, int> asked;
    const auto alice = std::make_shared<const Login>(Login{"alice", SecretUtf8(std::string("pw"))});
    // The lookup has three outcomes. An error drops the server's share and adds a line, a null
    // login keeps the share without one, and a login is attached to each share of that server.
    attachLogins(settings, [&](std::u16string_view server) -> qv::Expected<std::shared_ptr<const Login>, std::string> {
        ++asked[std::u16string(server)];
        if (server == u"broken") return Unexpected(std::string("the credential QVDMP/broken names no user"));
        if (server == u"open") return std::shared_ptr<const Login>();
        return alice;
    });
    EXPECT_EQ(asked, (std::map<std::u16string, int>{{u"FileServer", 1}, {u"open", 1}, {u"broken", 1}}));
    EXPECT_EQ(settings.lines, std::vector<std::string>{"R: not asked for: the credential QVDMP/broken names no user"});
    // Three shares remain, H, P and Q, since R went with its server's error. The ASSERT guards the
    // indexing below.
    ASSERT_EQ(settings.shares.size(), 3u);
    // This compares pointers, so H and P must hold the very same Login object and not equal
    // copies.
    EXPECT_EQ(settings.shares[0].login, alice);
    EXPECT_EQ(settings.shares[1].login, alice);
    EXPECT_EQ(settings.shares[2].login, nullptr);
}

// The server's name as the client connects to it, against the names of the
// sets of shares: a near miss names nothing, so nothing is offered to it.
TEST(ServerPattern, OnlyTheNamedServersAndTheClosestNameWins) {
    // A name matches only as a whole and without regard to case. The one wildcard is a leading
    // "*." before a further name: it stands for one or more labels, so "*.corp.example" takes
    // "a.ts1.corp.example" but neither "corp.example" itself nor "evilcorp.example", which lacks
    // the dot. A star anywhere else makes the pattern match nothing, not even a server spelled
    // "ts*", and an empty pattern or server never matches.
    const struct {
        const char16_t* pattern;
        const char16_t* server;
        bool names;
    } cases[] = {
        {u"ts1.corp.example", u"ts1.corp.example", true},
        {u"TS1.Corp.Example", u"ts1.corp.EXAMPLE", true},
        {u"10.0.0.5", u"10.0.0.5", true},
        {u"*.corp.example", u"ts1.corp.example", true},
        {u"*.corp.example", u"a.ts1.corp.example", true},
        {u"ts1.corp.example", u"ts1.corp.example.evil", false},
        {u"ts1.corp.example", u"ts1", false},
        {u"ts1", u"ts1.corp.example", false},
        {u"*.corp.example", u"corp.example", false},
        {u"*.corp.example", u"evilcorp.example", false},
        {u"*.corp.example", u"ts1.corp.example.evil", false},
        {u"*", u"ts1", false},
        {u"*.", u"ts1.", false},
        {u"*.*", u"ts1.corp", false},
        {u"ts*", u"ts1", false},
        {u"ts*", u"ts*", false},
        {u"", u"", false},
        {u"ts1", u"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serverMatch(c.pattern, c.server).has_value(), c.names)
            << toUtf8(c.pattern) << " / " << toUtf8(c.server);

    // The result is an index into this list, whose order puts the widest pattern first so that
    // taking the first match would fail. "TS1.corp.example" fits 0, 1 and 2, and the exact name at
    // 1 wins; "ts3.corp.example" fits 0 and 2, and the longer suffix at 2 wins.
    const std::vector<std::u16string> patterns = {u"*.example", u"ts1.corp.example", u"*.corp.example", u"ts2"};
    EXPECT_EQ(closestServerPattern(patterns, u"TS1.corp.example"), 1u);
    EXPECT_EQ(closestServerPattern(patterns, u"ts3.corp.example"), 2u);
    EXPECT_EQ(closestServerPattern(patterns, u"www.example"), 0u);
    EXPECT_EQ(closestServerPattern(patterns, u"ts2"), 3u);
    // No pattern fits, and the answer is an empty optional rather than some nearest name: "ts3" is
    // not "ts2".
    EXPECT_EQ(closestServerPattern(patterns, u"ts3"), std::nullopt);
}

}  // namespace
}  // namespace qv::dm::client
