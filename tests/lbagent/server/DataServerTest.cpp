#include "lbagent/server/DataServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <iterator>
#include <set>

#include "lbagent/stats/StatTable.h"
#include "tests/lbagent/fakes/AgentFixture.h"
#include "tests/lbagent/fakes/GatedLookup.h"
#include "tests/lbagent/fakes/UdpSink.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv {
namespace {

class DataServerTest : public ::testing::Test, public test::AgentFixture {
protected:
    std::string stats(CDataServer& server, unsigned bits) {
        CXmlDocument document(false);
        server.addStats(document, bits);
        return document.toString();
    }
};

TEST_F(DataServerTest, TickReadsEveryCounterIntoTheFigures) {
    setString("windowsize", "1");
    setString("samplerate", "3000");
    CDataServer server("qvalbService", platform);
    showProc("busy");
    countersClock.tick = 3000;
    test::TraceCapture<char> capture(Information);
    EXPECT_TRUE(server.tick());
    EXPECT_EQ(capture.sink.lines, (std::vector<std::string>{
                                      "Memory total = 3906",
                                      "Memory in use = %75",
                                      "Memory free = 976",
                                      "Physical Mem available = 1000",
                                      "Pages in rate  = 100",
                                      "Pages out rate  = 0",
                                      "CPU in use = 84",
                                      "Total rdp sessions = 3",
                                  }));
    EXPECT_EQ(server.figures().readBits, 0x1BDu);  // every figure but bogo and pmax, which need no counter
    EXPECT_EQ(stats(server, ~0u),
              "<stats >bogo=0 cpu=16 vmax=3906 vmem=976 pmax=256 pmem=1000 sin=400 sout=0 rdp=3</stats>");
}

TEST_F(DataServerTest, StatsBeforeTheFirstTickAndTheirConditions) {
    CDataServer server("qvalbService", platform);
    EXPECT_EQ(stats(server, ~0u), "<stats >bogo=0 cpu=100 vmax=0 vmem=0 pmax=256 pmem=0 sin=0 sout=0 rdp=0</stats>");
    EXPECT_EQ(stats(server, StatBogo | StatCpu), "<stats >bogo=0 cpu=100</stats>");
    EXPECT_EQ(stats(server, 0), "");

    terminalServer = false;
    CDataServer plain("qvalbService", platform);
    EXPECT_EQ(stats(plain, StatRdp), "");
}

TEST_F(DataServerTest, FailedReadsKeepTheLastFigures) {
    CDataServer server("qvalbService", platform);
    std::filesystem::remove(dir.path() / "root/proc/meminfo");
    test::TraceCapture<char> capture(Error);
    server.tick();
    EXPECT_EQ(server.figures().readBits & (StatVmax | StatVmem | StatPmem), 0u);
    EXPECT_EQ(server.figures().memTotal, 0);
}

TEST_F(DataServerTest, NotifierRegistry) {
    CDataServer server("qvalbService", platform);
    test::UdpSink sink(loop);
    for (std::int16_t id : {7, 3, 5}) EXPECT_TRUE(server.createNotifier(sink.notifier(id, StatBogo | StatPmax)));
    EXPECT_FALSE(server.createNotifier(sink.notifier(3, StatBogo)));
    EXPECT_EQ(server.notifierCount(), 3u);
    EXPECT_TRUE(server.createNotifier(sink.notifier(-1, StatBogo)));
    EXPECT_NE(server.findNotifier(static_cast<std::int16_t>(65535)), nullptr);
    EXPECT_TRUE(server.killNotifier(-1));
    EXPECT_FALSE(server.killNotifier(-1));
    EXPECT_FALSE(server.killNotifier(42));

    server.tick();  // each notifier sends pmax in registry order
    const auto packets = sink.take();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_NE(packets[0].find("<id >7</id>"), std::string::npos);
    EXPECT_NE(packets[1].find("<id >3</id>"), std::string::npos);
    EXPECT_NE(packets[2].find("<id >5</id>"), std::string::npos);

    CXmlDocument reply(false);
    reply.addElement("qvalbreply");
    reply.down();
    server.describeNotifiers(reply);
    const std::string text = reply.toString();
    EXPECT_LT(text.find("<id >7</id>"), text.find("<id >3</id>"));
    EXPECT_LT(text.find("<id >3</id>"), text.find("<id >5</id>"));

    server.removeAllNotifiers();
    EXPECT_EQ(server.notifierCount(), 0u);
}

std::size_t openDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST_F(DataServerTest, NotifiersShareOneSocketAndTheirNumberIsCapped) {
    setString("maxnotifiers", "200");
    CDataServer server("qvalbService", platform);
    test::UdpSink sink(loop);
    ASSERT_TRUE(server.createNotifier(sink.notifier(0, StatPmax)));
    const std::size_t before = openDescriptors();
    for (std::int16_t id = 1; id < 200; ++id) ASSERT_TRUE(server.createNotifier(sink.notifier(id, StatPmax)));
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(server.isNotifierRegistryFull());
    EXPECT_FALSE(server.createNotifier(sink.notifier(200, StatPmax)));
    EXPECT_EQ(server.notifierCount(), 200u);

    server.tick();  // every one still sends its packet
    EXPECT_EQ(sink.take().size(), 200u);
}

// Eight names of one peer hang. That peer's localhost, which the hosts file
// lists, and another peer's name both reach their notifiers' packets.
TEST_F(DataServerTest, NamesThatHangDoNotHoldUpOtherNotifiers) {
    test::GatedLookup names;  // as with a name server that answers only some names
    platform.lookUpHost = names.lookup();
    CDataServer server("qvalbService", platform);
    test::UdpSink sink(loop);
    const auto requester = asio::ip::make_address("192.0.2.1");
    for (std::int16_t id = 1; id <= 8; ++id) {
        NotifierSettings dead = sink.notifier(id, StatPmax);
        dead.host = "dead" + std::to_string(id) + ".example";
        dead.requester = requester;
        ASSERT_TRUE(server.createNotifier(dead));
    }
    NotifierSettings local = sink.notifier(9, StatPmax);
    local.host = "localhost";
    local.requester = requester;
    ASSERT_TRUE(server.createNotifier(local));
    NotifierSettings other = sink.notifier(10, StatPmax);
    other.host = "lb.example";
    other.requester = asio::ip::make_address("192.0.2.2");
    ASSERT_TRUE(server.createNotifier(other));

    // A tick after every turn of the loop, where the agent has one every 3 s.
    std::set<std::string> senders;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (senders.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        loop.restart();
        loop.run_one_for(std::chrono::milliseconds(200));
        server.tick();
        for (const std::string& packet : sink.take()) {
            const auto id = packet.find("<id >");
            senders.insert(packet.substr(id + 5, packet.find('<', id + 5) - id - 5));
        }
    }
    EXPECT_EQ(senders, (std::set<std::string>{"9", "10"})) << "a notifier sent nothing while eight names hung";
    EXPECT_EQ(names.ended(), 1u);  // lb.example; localhost needed no lookup
}

// The packets of a tick leave together; one that the system refuses (port 0)
// fails for its own notifier alone, and the others keep their numbering.
TEST_F(DataServerTest, AFailedDatagramOfATickCountsForItsOwnNotifier) {
    CDataServer server("qvalbService", platform);
    test::UdpSink sink(loop);
    NotifierSettings refused = sink.notifier(2, StatPmax);
    refused.port = 0;
    ASSERT_TRUE(server.createNotifier(sink.notifier(1, StatPmax)));
    ASSERT_TRUE(server.createNotifier(refused));
    ASSERT_TRUE(server.createNotifier(sink.notifier(3, StatPmax)));
    test::TraceCapture<char> capture(Error);

    server.tick();
    EXPECT_EQ(sink.take(), (std::vector<std::string>{
                               "<qvalbdata ><id >1</id><seqno >0</seqno><stats >pmax=256</stats></qvalbdata>",
                               "<qvalbdata ><id >3</id><seqno >0</seqno><stats >pmax=256</stats></qvalbdata>",
                           }));
    EXPECT_EQ(capture.sink.lines, std::vector<std::string>{"Had 1 send errors to host 127.0.0.1 port 0."});
    EXPECT_EQ(server.findNotifier(1)->sequenceNumber(), 1);
    EXPECT_EQ(server.findNotifier(2)->sequenceNumber(), 0);
    EXPECT_EQ(server.findNotifier(3)->sequenceNumber(), 1);

    for (int i = 0; i < 10; ++i) server.tick();  // the tenth forces a report from each
    const auto packets = sink.take();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_NE(packets[0].find("<id >1</id><seqno >1</seqno>"), std::string::npos);
    EXPECT_NE(packets[1].find("<id >3</id><seqno >1</seqno>"), std::string::npos);
    EXPECT_EQ(server.findNotifier(2)->sendErrors(), 1);
}

// A clock whose readings come from a list, then stay at the last one.
class ScriptedClock : public test::FakeClock {
public:
    mutable std::deque<std::uint32_t> readings;
    mutable int reads = 0;
    std::uint32_t tickCount() const override {
        ++reads;
        if (readings.size() > 1) {
            const std::uint32_t now = readings.front();
            readings.pop_front();
            return now;
        }
        return readings.front();
    }
};

TEST(BogoMeter, FigureAndWhenItIsMeasuredAgain) {
    ScriptedClock clock;
    // Twenty quick calibrations, then one that takes a second: n = 2^20.
    for (int i = 0; i < 19; ++i) clock.readings.insert(clock.readings.end(), {0, 10});
    clock.readings.insert(clock.readings.end(), {0, 1000});
    clock.readings.push_back(0);
    EXPECT_EQ(BogoMeter::measure(clock, 4), 7);  // (1048576 / 1000) * 1000 / 500000 = 2, x4 processors, x0.9

    BogoMeter meter(4);
    meter.publish(7);
    struct Case {
        unsigned cpuBusy;
        bool measures;
    };
    const Case cases[] = {{100, false}, {40, true}, {45, false}, {40, false}, {39, true}};
    for (const Case& c : cases) EXPECT_EQ(meter.recheck(c.cpuBusy), c.measures) << c.cpuBusy;
    meter.publish(5);
    EXPECT_EQ(meter.getMax(), 7);  // a later, lower figure does not lower it
    EXPECT_EQ(meter.current(), 5);

    std::stop_source stop;
    stop.request_stop();
    clock.readings = {0};  // a calibration that never reaches a second stops when asked
    EXPECT_EQ(BogoMeter::measure(clock, 1, stop.get_token()), std::nullopt);
}

// A clock that holds every reading until the test opens it, as a calibration
// of a slow machine holds its worker.
class GatedClock : public test::FakeClock {
public:
    // Twenty readings a millisecond apart, then a second apart: the twenty-first
    // calibration, of 2^21 steps, takes a second.
    std::uint32_t tickCount() const override {
        gate.wait(false);
        const std::uint32_t read = reads++;
        return read < 40 ? read : 40 + (read - 40) * 1000;
    }
    void open() {
        gate = true;
        gate.notify_all();
    }
    mutable std::atomic<bool> gate{false};
    mutable std::atomic<std::uint32_t> reads{0};
};

TEST_F(DataServerTest, TheSpeedFigureArrivesOnTheLoopWhileRequestsAreServed) {
    GatedClock gated;
    gated.seconds = clock.seconds;
    const AgentPlatform gatedPlatform{loop, registry, counters, gated, platform.systemInfo, platform.isTerminalServer};
    CDataServer server("qvalbService", gatedPlatform);  // returns while the calibration waits
    EXPECT_TRUE(server.isCalibrating());
    server.tick();
    EXPECT_EQ(stats(server, StatBogo), "<stats >bogo=0</stats>");

    gated.open();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.isCalibrating() && std::chrono::steady_clock::now() < end) {
        loop.restart();  // the figure is posted from the worker: the loop may have run out of work before
        loop.run_one_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(server.isCalibrating());
    EXPECT_EQ(stats(server, StatBogo), "<stats >bogo=4</stats>");  // (2097152 / 1000) * 1000 / 500000
}

}  // namespace
}  // namespace qv
