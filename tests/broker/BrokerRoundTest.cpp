// The broker's rounds over real sockets, against a fake HAProxy runtime API
// and fake agents on loopback addresses.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "broker/service/Broker.h"
#include "broker/service/StatusReport.h"
#include "tests/broker/fakes/FakeAgent.h"
#include "tests/broker/fakes/FakeHaproxy.h"
#include "tests/support/TempDir.h"

namespace qv::broker {
namespace {

using namespace std::chrono_literals;
using Map = std::map<std::string, std::string>;

// Puts session elements into the envelope of a sessions reply. The broker takes a text without a
// qvalbreply document for an error of the agent and not for a server without sessions.
std::string sessionsReply(const std::string& sessions) {
    return "<?xml version=\"1.0\" standalone=\"yes\" ?><qvalbreply type=\"sessions\" >" + sessions +
           "<version >1.0</version></qvalbreply>";
}

// The time is in seconds since 1970: 100 is shown by the status report as 00:01:40.
std::string session(const std::string& user, bool connected, int since) {
    return "<session ><since >" + std::to_string(since) + "</since><state >" +
           (connected ? "connected" : "disconnected") + "</state><user >" + user + "</user></session>";
}

// Five servers cover the outcomes a round can have: two good answers, one server in maintenance,
// one answer that makes no sense and one silence. Broker and fakes share one loop on one thread,
// so a test may read and change the fakes between rounds without locks.
class BrokerRoundTest : public ::testing::Test {
protected:
    // Opens the runtime socket before any broker starts. Because ts5 stays silent, a round lasts
    // until the deadline of 300 ms, while the long grace keeps expiry out of these tests.
    BrokerRoundTest() {
        haproxy.open();
        settings.haproxySocket = (dir.path() / "admin.sock").string();
        settings.backend = "farm";
        settings.mapPath = (dir.path() / "users.map").string();
        settings.agentPort = ts1.port();
        settings.interval = 50ms;
        settings.deadline = 300ms;
        settings.grace = 3600s;
        // The seventh value is the admin state: 8 drains ts2, which is still asked, and 1 puts ts3
        // in maintenance. Each row has nine values, to match the nine column names that
        // FakeHaproxy sends.
        haproxy.serverLines =
            "3 farm 1 ts1 127.0.0.11 2 0 100 100\n3 farm 2 ts2 127.0.0.12 2 8 50 100\n"
            "3 farm 3 ts3 127.0.0.13 2 1 100 100\n3 farm 4 ts4 127.0.0.14 2 0 100 100\n"
            "3 farm 5 ts5 127.0.0.15 2 0 100 100\n";
        ts1.reply = sessionsReply(session("CORP\\Alice", false, 100) + session("bob", true, 50));
        ts2.reply = sessionsReply(session("alice", true, 900) + session("carol", false, 10));
        ts3.reply = sessionsReply(session("dave", false, 10));  // in maintenance: never asked
        ts4.reply = "<html>not an agent</html>";
        // ts5 never answers
    }

    // Runs the broker for rounds rounds, then stops it.
    void runRounds(Broker& broker, int rounds, std::function<void(int)> between = {}) {
        // The callback refers to this counter and to between, both gone when the function returns,
        // so the loop must not run on with the same broker afterwards.
        int done = 0;
        broker.start([&] {
            ++done;
            if (between) between(done);
            // Stopping inside the callback ends the run after exactly this round, before the timer
            // can start another.
            if (done == rounds) loop.stop();
        });
        // A stopped io_context returns from run() at once until it is restarted.
        loop.restart();
        loop.run();
    }

    std::string mapFile() {
        std::ifstream in(settings.mapPath);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    test::TempDir dir;
    asio::io_context loop;
    test::FakeHaproxy haproxy{loop, dir.path() / "admin.sock"};
    // Port 0 lets the system choose a free port. The other agents bind the same port on their own
    // loopback addresses, because the settings hold one agent port for all servers. So ts1 has to
    // be declared before them.
    test::FakeAgent ts1{loop, "127.0.0.11", 0};
    test::FakeAgent ts2{loop, "127.0.0.12", ts1.port()};
    test::FakeAgent ts3{loop, "127.0.0.13", ts1.port()};
    test::FakeAgent ts4{loop, "127.0.0.14", ts1.port()};
    test::FakeAgent ts5{loop, "127.0.0.15", ts1.port()};
    BrokerSettings settings;
};

// Follows a change through a whole round, from the server list and the agents' answers to the map
// file and HAProxy's map, and then checks that an unchanged round costs no more than the question
// for the servers.
TEST_F(BrokerRoundTest, ARoundPublishesTheMapOnceInBothPlaces) {
    Broker broker(loop, settings, Broker::Mode::Serve);
    runRounds(broker, 2);
    // Alice's disconnected session on ts1 beats her connected one on ts2, though that is newer,
    // 900 against 100. Dave is missing because ts3 is in maintenance.
    const Map expected{{"alice", "ts1"}, {"bob", "ts1"}, {"carol", "ts2"}};
    EXPECT_EQ(haproxy.map, expected);
    EXPECT_EQ(mapFile(), "# user server, written by qvalb-broker\nalice ts1\nbob ts1\ncarol ts2\n");
    // The second round found the same map: nothing more to publish.
    ASSERT_EQ(haproxy.commands.size(), 5u);
    EXPECT_EQ(haproxy.commands[0], "show servers state farm\n");
    EXPECT_EQ(haproxy.commands[1], "prepare map " + settings.mapPath + "\n");
    // The number after @ is the version that the fake named in its answer to the prepare command.
    // All entries fit into one payload here.
    EXPECT_EQ(haproxy.commands[2], "add map @1 " + settings.mapPath + " <<\nalice ts1\nbob ts1\ncarol ts2\n\n");
    EXPECT_EQ(haproxy.commands[3], "commit map @1 " + settings.mapPath + "\n");
    EXPECT_EQ(haproxy.commands[4], "show servers state farm\n");
    EXPECT_EQ(ts3.asked, 0);
    EXPECT_TRUE(broker.mapPublished());
    // Only servers without a usable answer have an entry, and each text tells its case apart from
    // the others.
    EXPECT_EQ(broker.agentErrors(), (Map{{"ts3", "not asked: in maintenance"},
                                         {"ts4", "not a qvalbreply document"},
                                         {"ts5", "no answer within 300 ms"}}));
}

// HAProxy gone: the rounds go on with the servers it named last and the map
// file follows the agents; HAProxy is asked again after a growing pause and,
// back, gets the whole map.
TEST_F(BrokerRoundTest, WithoutHaproxyTheFileStillFollows) {
    Broker broker(loop, settings, Broker::Mode::Serve);
    std::size_t commandsWhileAway = 0;
    runRounds(broker, 6, [&](int round) {
        if (round == 1) {
            // Comes after round 1 has published, so the broker knows the servers and HAProxy holds
            // a map with carol. From the next round on ts2 reports erin in her place.
            haproxy.close();
            ts2.reply = sessionsReply(session("erin", false, 5));
        }
        if (round == 3) {
            EXPECT_NE(mapFile().find("erin ts2"), std::string::npos);
            EXPECT_TRUE(broker.haproxyError().has_value());
            // The map in force at HAProxy is still the one of round 1, while the file is already
            // ahead of it.
            EXPECT_EQ(haproxy.map.count("erin"), 0u);
            // Taken before the socket opens again, so it counts only what came in before and
            // during the absence.
            commandsWhileAway = haproxy.commands.size();
            // Leaves three rounds for the broker's pause to run out and for the map to be
            // published again.
            haproxy.open();
        }
    });
    // The four are the show, prepare, add and commit of round 1.
    EXPECT_EQ(commandsWhileAway, 4u);  // nothing reached it while it was away
    EXPECT_FALSE(broker.haproxyError().has_value());
    // Carol is gone as well: the new version replaces the old map and is not merged into it.
    EXPECT_EQ(haproxy.map, (Map{{"alice", "ts1"}, {"bob", "ts1"}, {"erin", "ts2"}}));
    EXPECT_TRUE(broker.mapPublished());
}

// A single round in Observe mode gathers the same facts as Serve but writes neither the file nor
// HAProxy's map.
TEST_F(BrokerRoundTest, StatusShowsTheFarm) {
    Broker broker(loop, settings, Broker::Mode::Observe);
    runRounds(broker, 1);
    EXPECT_TRUE(haproxy.map.empty());  // status publishes nothing
    EXPECT_FALSE(std::filesystem::exists(settings.mapPath));
    const std::string text = statusText(
        {broker.directory(), broker.agentErrors(), broker.haproxyError(), settings.haproxySocket, "farm"}, true);
    // Columns are as wide as their longest cell. A dash marks counts that are unknown, which is
    // not the same as 0. The connected session on ts2 is alice's: it counts for that server, but
    // the user table lists her once, at the server the map would choose.
    EXPECT_EQ(text, "HAProxy " + settings.haproxySocket +
                        ", backend farm: 5 servers\n"
                        "server  address     haproxy  weight  agent                      connected  disconnected\n"
                        "ts1     127.0.0.11  UP       100     answered                   1          1\n"
                        "ts2     127.0.0.12  DRAIN    50      answered                   1          1\n"
                        "ts3     127.0.0.13  MAINT    100     not asked: in maintenance  -          -\n"
                        "ts4     127.0.0.14  UP       100     not a qvalbreply document  -          -\n"
                        "ts5     127.0.0.15  UP       100     no answer within 300 ms    -          -\n"
                        "\n"
                        "user   server  session       since\n"
                        "alice  ts1     disconnected  1970-01-01 00:01:40 UTC\n"
                        "bob    ts1     connected     1970-01-01 00:00:50 UTC\n"
                        "carol  ts2     disconnected  1970-01-01 00:00:10 UTC\n");
}

}  // namespace
}  // namespace qv::broker
