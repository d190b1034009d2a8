// The broker's decisions, without sockets: names, HAProxy's server list, the
// directory's choice of server, the map file and the map commands.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "broker/config/BrokerSettings.h"
#include "broker/directory/MapFile.h"
#include "broker/directory/SessionDirectory.h"
#include "broker/haproxy/HaproxyRuntime.h"
#include "broker/haproxy/ServerState.h"
#include "broker/names/UserName.h"
#include "tests/support/TempDir.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv::broker {
namespace {

using namespace std::chrono_literals;

TEST(UserName, OneRuleForAgentsAndClients) {
    struct Case {
        std::string name;
        std::optional<std::string> key;
    };
    // "corp\\sub\\ALICE" loses both prefixes and gives "alice", while "CORP\\" leaves an empty
    // name and so gives no key. Spaces, control characters, quotes, '#' and ';' have a meaning in
    // the map file or in a runtime command, so a name with one of them gets no key instead of an
    // altered one. The length bound is inclusive: 256 characters pass, 257 do not.
    const std::vector<Case> cases{
        {"alice", "alice"},
        {"Alice", "alice"},
        {"CORP\\Alice", "alice"},
        {"corp\\sub\\ALICE", "alice"},
        {"alice@Corp.Example", "alice@corp.example"},
        {"J\xC3\x9CRGEN", "j\xC3\x9Crgen"},  // only ASCII letters change, as with HAProxy's lower
        {"o'brien", std::nullopt},
        {"", std::nullopt},
        {"CORP\\", std::nullopt},
        {"two words", std::nullopt},
        {"tab\there", std::nullopt},
        {"line\nbreak", std::nullopt},
        {"del\x7f", std::nullopt},
        {"#comment", std::nullopt},
        {"a;show", std::nullopt},
        {"quote\"d", std::nullopt},
        {std::string(256, 'a'), std::string(256, 'a')},
        {std::string(257, 'a'), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mapKeyOf(c.name), c.key);
    }
}

// As HAProxy 2.6 answers, with a server of another backend between.
const std::string serversState =
    "1\n# be_id be_name srv_id srv_name srv_addr srv_op_state srv_admin_state srv_uweight srv_iweight "
    "srv_time_since_last_change srv_check_status srv_check_result srv_check_health srv_check_state srv_agent_state "
    "bk_f_forced_id srv_f_forced_id srv_fqdn srv_port srvrecord srv_use_ssl srv_check_port srv_check_addr "
    "srv_agent_addr srv_agent_port\n"
    "3 farm 1 ts1 10.0.0.11 2 0 100 100 9 1 0 2 0 0 0 0 - 3389 - 0 0 - - 0\n"
    "4 other 1 web 10.0.0.20 2 0 1 1 9 1 0 2 0 0 0 0 - 80 - 0 0 - - 0\n"
    "3 farm 2 ts2 10.0.0.12 0 5 100 100 9 1 0 0 8 0 0 0 - 3389 - 0 0 - - 0\n"
    "3 farm 3 ts3 fd00::13 2 8 40 100 9 1 0 2 0 0 0 0 - 3389 - 0 0 - - 0\n\n";

// The bound of 10 is well above the three servers of farm. The row of backend other lies between
// them and must be skipped without ending the parse, which is why ts2 and ts3 follow it at indexes
// 1 and 2.
TEST(ServersState, TheBackendsServersWithTheirStates) {
    const auto servers = parseServersState(serversState, "farm", 10);
    ASSERT_TRUE(servers.hasValue()) << servers.error();
    ASSERT_EQ(servers->size(), 3u);
    const auto& s = *servers;
    EXPECT_EQ(s[0].name, "ts1");
    EXPECT_EQ(s[0].id, 1);
    EXPECT_EQ(s[0].address, "10.0.0.11");
    EXPECT_EQ(s[0].weight, 100);
    EXPECT_EQ(s[0].stateText(), "UP");
    // The admin state is a set of bits: 5 is 1 and 4 together, and the server counts as in
    // maintenance with both set.
    EXPECT_TRUE(s[1].inMaintenance());  // disabled in the configuration and by hand
    EXPECT_EQ(s[1].stateText(), "MAINT");
    EXPECT_EQ(s[2].address, "fd00::13");
    EXPECT_FALSE(s[2].inMaintenance());
    // Admin state 8 turns a server whose operational state is 2 into DRAIN, and draining is not
    // maintenance: such a server is still asked for its sessions.
    EXPECT_EQ(s[2].stateText(), "DRAIN");
    // The row of ts3 holds 40 under srv_uweight and 100 under srv_iweight; the weight in force is
    // the first of them.
    EXPECT_EQ(s[2].weight, 40);
}

// Each case must fail with exactly this text, as the operator reads it. A reply that is not
// understood is an error as a whole: one bad row for farm discards the good rows too, so the
// broker never works with half a server list.
TEST(ServersState, AnythingElseIsAnError) {
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    // Stops before the line break in front of the first server row, so every case that uses it
    // begins its own row with "\n".
    const std::string header = serversState.substr(0, serversState.find("\n3 farm"));
    // The rows with a bad weight or a bad name end at srv_port, 19 values under 25 column names,
    // and still fail for the field and not for their length. Only a row too short for the needed
    // columns, like the one of 4, is refused for its size. The last case keeps ts1 from the full
    // reply and adds two more rows, three servers against a bound of 2.
    const std::vector<Case> cases{
        {"no such backend", "Can't find backend.\n\n", "HAProxy said \"Can't find backend.\""},
        {"nothing", "", "an empty reply"},
        {"a version to come", "2\n# be_name\n", "HAProxy said \"2\""},
        {"no column names", "1\n3 farm 1 ts1 10.0.0.11 2 0 100\n", "no column names"},
        {"a column missing", "1\n# be_id be_name srv_id srv_name srv_addr\n", "no column srv_op_state"},
        {"a short line", header + "\n3 farm 1 ts1\n", "a line of 4 columns"},
        {"a weight that is no number", header + "\n3 farm 1 ts1 10.0.0.11 2 0 x 100 9 1 0 2 0 0 0 0 - 3389\n",
         "a malformed line for server ts1"},
        {"a name HAProxy would not give", header + "\n3 farm 1 ts/1 10.0.0.11 2 0 1 100 9 1 0 2 0 0 0 0 - 3389\n",
         "a malformed line for server ts/1"},
        {"more servers than the bound",
         serversState.substr(0, serversState.find("4 other")) +
             "3 farm 2 ts2 10.0.0.12 2 0 1 1 9 1 0 2 0 0 0 0 - 1 - 0 0 - - 0\n"
             "3 farm 3 ts3 10.0.0.13 2 0 1 1 9 1 0 2 0 0 0 0 - 1 - 0 0 - - 0\n",
         "more than 2 servers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto servers = parseServersState(c.text, "farm", 2);
        // The check must stop the test here, since error() has a meaning only when there is no
        // value.
        ASSERT_FALSE(servers.hasValue());
        EXPECT_EQ(servers.error(), c.error);
    }
}

// A server as HAProxy would list it. With the default admin state 0 it is up; the directory tests
// pass forcedDrain or forcedMaintenance to change that. All of them share one id and address, so
// only the name tells them apart.
HaproxyServer server(const std::string& name, unsigned adminState = 0) {
    return HaproxyServer{
        .name = name, .id = 1, .address = "10.0.0.1", .operationalState = 2, .adminState = adminState, .weight = 100};
}

using Sessions = std::vector<UserSession>;
using Map = std::map<std::string, std::string>;

// Drives the directory on a clock that moves only when a test adds to now, so the grace period of
// 300 s is tested to the second without waiting.
class DirectoryTest : public ::testing::Test {
protected:
    // One round is the whole server list with each agent's answer. std::nullopt means that the
    // agent gave none, an empty list would mean that it has no sessions, and a server left out is
    // one HAProxy no longer lists.
    void round(std::vector<SessionDirectory::ServerRound> servers) { directory.update(servers, now); }

    SessionDirectory directory{300s};
    SessionDirectory::Clock::time_point now{};
};

// A user with sessions on several servers goes to a disconnected one, the newest first.
TEST_F(DirectoryTest, AUserGoesToTheirDisconnectedSessionTheNewestFirst) {
    // Sessions read as user, connected, since. Alice goes to ts2: disconnected at 100 beats both
    // the connected session on ts1 at 500 and the older disconnected one on ts3 at 50. Bob's 200
    // on ts2 beats his 100 on ts1. Carol's two sessions tie and ts1 wins. Dave has no disconnected
    // session, so a connected one decides.
    round({{server("ts1"), Sessions{{"alice", true, 500}, {"bob", false, 100}, {"carol", false, 100}}},
           {server("ts2"), Sessions{{"CORP\\Alice", false, 100}, {"Bob", false, 200}, {"carol", false, 100}}},
           {server("ts3"), Sessions{{"alice", false, 50}, {"dave", true, 10}, {"dave", true, 20}}}});
    EXPECT_EQ(directory.map(), (Map{{"alice", "ts2"}, {"bob", "ts2"}, {"carol", "ts1"}, {"dave", "ts3"}}));
    EXPECT_EQ(directory.placements().at("alice"), (SessionDirectory::Placement{"ts2", false, 100}));
    const auto& views = directory.servers();
    ASSERT_EQ(views.size(), 3u);
    // The counts cover the sessions on the server, not the users sent there: bob still counts for
    // ts1 although the map sends him to ts2.
    EXPECT_EQ(views[0].connected, 1u);
    EXPECT_EQ(views[0].disconnected, 2u);
    EXPECT_TRUE(views[0].answered);
}

// A silent agent's users stay for the grace period after its last answer;
// a drained server keeps its users; one in maintenance is left out; one
// HAProxy no longer lists is forgotten.
TEST_F(DirectoryTest, ServersThatFallSilentOrLeave) {
    // At 0 s both agents answer, which starts the grace period of each server.
    round({{server("ts1"), Sessions{{"alice", false, 1}}}, {server("ts2"), Sessions{{"bob", false, 1}}}});
    now += 299s;
    // At 299 s ts1 is silent, one second inside its grace, and its last sessions still count. The
    // answer of ts2 renews that server's own grace from this moment.
    round({{server("ts1"), std::nullopt}, {server("ts2", HaproxyServer::forcedDrain), Sessions{{"bob", false, 1}}}});
    EXPECT_EQ(directory.map(), (Map{{"alice", "ts1"}, {"bob", "ts2"}}));
    EXPECT_TRUE(directory.servers()[0].kept);
    EXPECT_EQ(directory.servers()[0].disconnected, 1u);
    // At 300 s the grace of ts1 is used up: the bound is exclusive, 299 keeps and 300 drops. The
    // answer of ts2 is only one second old, so maintenance alone takes bob out of the map.
    now += 1s;
    round({{server("ts1"), std::nullopt}, {server("ts2", HaproxyServer::forcedMaintenance), std::nullopt}});
    EXPECT_EQ(directory.map(), Map{});
    EXPECT_FALSE(directory.servers()[0].kept);

    // Maintenance hid the sessions of ts2 but did not erase them, so they count again without a
    // new answer.
    round({{server("ts2"), std::nullopt}});  // back from maintenance, within the grace of its last answer
    EXPECT_EQ(directory.map(), (Map{{"bob", "ts2"}}));
    // An empty list forgets every server. The clock has not moved since, so ts2 comes back without
    // bob because its sessions are gone and not because they expired.
    round({});
    round({{server("ts2"), std::nullopt}});
    EXPECT_EQ(directory.map(), Map{});
}

// Two rounds with the same two bad names give two trace lines, one for each name and not one for
// each round. Without that memory a single odd account would fill the log at every interval.
TEST_F(DirectoryTest, NamesThatCannotBeKeysAreLeftOutAndTracedOnce) {
    test::TraceCapture<char> capture(Warning);
    const Sessions odd{{"alice", false, 1}, {"two words", false, 1}, {"x\ny", false, 1}};
    round({{server("ts1"), odd}});
    round({{server("ts1"), odd}});
    EXPECT_EQ(directory.map(), (Map{{"alice", "ts1"}}));
    ASSERT_EQ(capture.sink.lines.size(), 2u);
    EXPECT_EQ(capture.sink.lines[0], "User name \"two words\" on ts1 cannot be a key of the map: left out");
    // The name "x\ny" must not break its trace line in two.
    EXPECT_EQ(capture.sink.lines[1].find('\n'), std::string::npos);
}

// write() returns an error code, so a false result means success.
TEST(MapFile, ReplacedWhole) {
    test::TempDir dir;
    const MapFile file(dir.path() / "users.map");
    ASSERT_FALSE(file.write({{"alice", "ts1"}, {"bob", "ts2"}}));
    // Opens the file anew at each call, so it reads whatever file now has that name.
    auto text = [&] {
        std::ifstream in(file.path());
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    };
    EXPECT_EQ(text(), "# user server, written by qvalb-broker\nalice ts1\nbob ts2\n");
    struct stat status {};
    ASSERT_EQ(::stat(file.path().c_str(), &status), 0);
    // The mask leaves only the permission bits. Others need the read bit, as HAProxy may run as a
    // different user than the broker.
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    // An empty map is written too, as the header line alone; otherwise users without sessions
    // would stay in the file.
    ASSERT_FALSE(file.write({}));
    EXPECT_EQ(text(), "# user server, written by qvalb-broker\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left

    const MapFile nowhere(dir.path() / "missing" / "users.map");
    EXPECT_EQ(nowhere.write({}), std::errc::no_such_file_or_directory);
}

// Payloads stay within HAProxy's buffer; the commit comes last, once.
TEST(MapCommands, PayloadsWithinTheBoundThenOneCommit) {
    Map map;
    // The keys user1000 to user1999 have equal length, so each entry is a line of 13 bytes and the
    // map makes 13000 bytes of payload.
    for (int i = 0; i < 1000; ++i) map.emplace("user" + std::to_string(1000 + i), "ts1");
    const auto commands = HaproxyRuntime::mapCommands("/m.map", "7", map);
    // Three commands are two payloads and the commit, so this fails if the map goes out in one
    // piece.
    ASSERT_GE(commands.size(), 3u);
    std::size_t lines = 0;
    for (std::size_t i = 0; i + 1 < commands.size(); ++i) {
        const std::string& command = commands[i];
        ASSERT_TRUE(command.starts_with("add map @7 /m.map <<\n"));
        ASSERT_TRUE(command.ends_with("\n\n"));
        // The 64 bytes leave room for the command line in front of the payload and the empty line
        // after it.
        EXPECT_LE(command.size(), HaproxyRuntime::maxPayload + 64);
        // Two line breaks are not entries: the one after "<<" and the one that makes the closing
        // empty line. Summed over the payloads this shows that no entry is lost or doubled at a
        // cut.
        lines += static_cast<std::size_t>(std::count(command.begin(), command.end(), '\n')) - 2;
    }
    EXPECT_EQ(lines, 1000u);
    EXPECT_EQ(commands.back(), "commit map @7 /m.map\n");
    // Without entries there is no add command, yet the commit must still go out: it puts the empty
    // version in force and so clears the old entries.
    EXPECT_EQ(HaproxyRuntime::mapCommands("/m.map", "8", {}), std::vector<std::string>{"commit map @8 /m.map\n"});
}

// Parsing nothing gives a usable set of defaults, and each option replaces just its own value.
TEST(BrokerSettings, OptionsAndTheirBounds) {
    const auto defaults = BrokerSettings::parse({});
    ASSERT_TRUE(defaults.hasValue());
    EXPECT_EQ(defaults->interval, 2s);
    EXPECT_EQ(defaults->grace, 300s);
    const auto set = BrokerSettings::parse({"--backend", "rdp", "--interval", "5", "--grace", "60", "--map",
                                            "/var/lib/b/u.map", "--agent-port", "4000", "--verbose"});
    ASSERT_TRUE(set.hasValue()) << set.error();
    EXPECT_EQ(set->backend, "rdp");
    EXPECT_EQ(set->interval, 5s);
    EXPECT_EQ(set->grace, 60s);
    EXPECT_EQ(set->agentPort, 4000);
    EXPECT_TRUE(set->verbose);
    // Each list has one fault: a value outside its range, a value missing, or an option that does
    // not exist. The backend name becomes part of a runtime command, where a space starts a new
    // argument and ';' a new command, so neither may pass.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{{"--interval", "0"},
                                                                                     {"--backend", "a b"},
                                                                                     {"--backend", "x;shutdown"},
                                                                                     {"--map", "relative.map"},
                                                                                     {"--agent-port", "65536"},
                                                                                     {"--grace"},
                                                                                     {"--other", "1"}}) {
        SCOPED_TRACE(bad.front());
        EXPECT_FALSE(BrokerSettings::parse(bad).hasValue());
    }
}

}  // namespace
}  // namespace qv::broker
