/*
 * Drives a CDataNotifier one tick at a time with made-up figures and compares the UDP packets that
 * reach a loopback sink. A test first calls make(), which builds the notifier and opens its
 * socket, and then passes figures through tick(), which returns the stats text of each packet. The
 * notifier compares new figures with those it last sent, so the order of ticks within a test
 * matters. Time comes from a fake clock that moves only when a test changes it, and the result of
 * a name lookup arrives only when the test runs the loop.
 */
#include "lbagent/notifier/DataNotifier.h"

#include <gtest/gtest.h>

#include <atomic>

#include "lbagent/platform/HostsFilePath.h"
#include "lbagent/platform/NameLookup.h"
#include "lbagent/stats/StatTable.h"
#include "tests/lbagent/fakes/UdpSink.h"
#include "tests/support/fakes/FakeClock.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv {
namespace {

// Times are in milliseconds. The defaults give a forced report every tenth tick (30000 / 3000) and
// a window that each tick fills by itself.
struct Settings {
    unsigned bits;
    int replyInterval = 30000;
    int percentChange = 5;
    int sampleRate = 3000;
    int windowSize = 1;
};

class DataNotifierTest : public ::testing::Test {
protected:
    DataNotifierTest() { clock.seconds = 1'700'000'000; }

    // Replaces any earlier notifier, so last sent values and the sequence number start afresh,
    // while the resolver, clock, socket and sink are shared. openSocket() is expected to succeed
    // even for a host name that is not resolved yet.
    CDataNotifier& make(const Settings& s, const std::string& host = "127.0.0.1", std::int16_t id = 7) {
        const NotifierSettings settings{.id = id,
                                        .host = host,
                                        .port = sink.port(),
                                        .statBits = s.bits,
                                        .replyInterval = std::chrono::milliseconds(s.replyInterval),
                                        .percentChange = s.percentChange,
                                        .sampleRate = std::chrono::milliseconds(s.sampleRate),
                                        .windowSize = s.windowSize,
                                        .requester = asio::ip::make_address("127.0.0.1")};
        notifier = std::make_shared<CDataNotifier>(resolver, clock, socket, settings, std::chrono::seconds(86400));
        EXPECT_TRUE(notifier->openSocket());
        return *notifier;
    }

    // One tick with every figure read; returns the stats texts of the packets it sent.
    std::vector<std::string> tick(TickFigures f) {
        f.readBits = 0x1FF;
        notifier->onTick(f);
        // The packets must be out before take(), which does not wait but returns what has already
        // arrived.
        socket->flush();
        std::vector<std::string> stats;
        for (const std::string& packet : sink.take()) {
            // The 8 below is the length of this tag. A packet without it still adds an empty
            // string, so the number of results stays the number of packets.
            const auto begin = packet.find("<stats >");
            stats.push_back(begin == std::string::npos ? ""
                                                       : packet.substr(begin + 8, packet.find("</stats>") - begin - 8));
        }
        return stats;
    }

    // Takes the busy share, whereas packets carry the idle one: cpu(56) is reported as cpu=44.
    static TickFigures cpu(int busy) {
        TickFigures f;
        f.cpuBusy = busy;
        return f;
    }

    // Declared before the resolver, socket and sink, which are built on it and must be destroyed
    // before it.
    asio::io_context loop;
    test::FakeClock clock;
    // Host names as the system knows them, unless a test answers for it.
    HostResolver::Lookup lookup = platform::lookUpHost;
    // The lambda reads the lookup member at each call, so a test can replace it after the resolver
    // is built. It must do so before make(), which starts the first lookup.
    HostResolver resolver{loop, [this](const std::string& host, std::error_code& error) { return lookup(host, error); },
                          HostsFile(platform::hostsFilePath())};
    std::shared_ptr<NotifierSocket> socket = std::make_shared<NotifierSocket>(loop);
    test::UdpSink sink{loop};
    std::shared_ptr<CDataNotifier> notifier;
    test::TraceCapture<char> capture{Error};
};

using Packets = std::vector<std::string>;

// Calls onTick directly because tick() would strip the envelope. The second packet leaves out the
// unchanged cpu, and bogo goes out on a change of 1 although percentChange is 5.
TEST_F(DataNotifierTest, PacketTextIsExact) {
    make({StatBogo | StatCpu});
    TickFigures f = cpu(7);
    f.bogo = 412;
    f.readBits = 0x1FF;
    notifier->onTick(f);
    socket->flush();
    EXPECT_EQ(sink.take(),
              Packets{"<qvalbdata ><id >7</id><seqno >0</seqno><stats >bogo=412 cpu=93</stats></qvalbdata>"});
    f.bogo = 413;
    notifier->onTick(f);
    socket->flush();
    EXPECT_EQ(sink.take(), Packets{"<qvalbdata ><id >7</id><seqno >1</seqno><stats >bogo=413</stats></qvalbdata>"});
}

// Changes are measured from the last sent value and must exceed 5 points: after 50, an idle share
// of 46 differs by 4 and is held back, while 44 differs by 6 and goes out. The packet at tick 3
// does not restart the forced-report countdown, which still ends at tick 10.
TEST_F(DataNotifierTest, CpuChangesAboveThePercentChangeAndForcedReports) {
    make({StatCpu});
    EXPECT_EQ(tick(cpu(50)), Packets{"cpu=50"});
    EXPECT_EQ(tick(cpu(54)), Packets{});
    EXPECT_EQ(tick(cpu(56)), Packets{"cpu=44"});
    // Ticks 4 to 9 change nothing; the tenth is a forced report.
    for (int i = 4; i < 10; ++i) EXPECT_EQ(tick(cpu(56)), Packets{}) << i;
    EXPECT_EQ(tick(cpu(56)), Packets{"cpu=44"});
    EXPECT_EQ(notifier->sequenceNumber(), 3);
}

TEST_F(DataNotifierTest, CountdownsBelowOneTickNeverFire) {
    make({StatCpu | StatBogo, 2000});
    TickFigures f = cpu(50);
    f.bogo = 9;
    EXPECT_EQ(tick(f), Packets{"bogo=9 cpu=50"});
    for (int i = 0; i < 12; ++i) EXPECT_EQ(tick(f), Packets{}) << "no forced report with a 2000 ms interval";

    // A 2000 ms sample rate never fills the windows and never checks for change,
    // but forced reports still carry the figures that need no window.
    make({StatCpu | StatBogo | StatPmax, 6000, 5, 2000});
    // A 6000 ms interval is two ticks of 3000 ms, so every second tick is a forced report. cpu is
    // missing from it because its window never fills.
    f.physTotal = 256;
    EXPECT_EQ(tick(f), Packets{});
    EXPECT_EQ(tick(f), Packets{"bogo=9 pmax=256"});
    EXPECT_EQ(tick(f), Packets{});
    EXPECT_EQ(tick(f), Packets{"bogo=9 pmax=256"});
}

TEST_F(DataNotifierTest, MemoryThresholdsAndItemsThatRideAlong) {
    struct Step {
        int memTotal, memFree, pagesIn;
        const char* stats;
        int physTotal = 0, physAvail = 0, pagesOut = 0;
    };
    struct Case {
        const char* name;
        unsigned bits;
        std::vector<Step> steps;
    };
    // The threshold must be exceeded, not just reached: with vmax=1000 sent, 5% is 50, so going
    // from 500 to 550 sends nothing and 551 does.
    const Case cases[] = {
        {"vmem without vmax sends every change",
         StatVmem,
         {{1000, 500, 0, "vmem=500"}, {1000, 501, 0, "vmem=501"}, {1000, 501, 0, ""}}},
        {"vmem against 5% of the last sent vmax",
         StatVmem | StatVmax,
         {{1000, 500, 0, "vmax=1000 vmem=500"}, {1000, 550, 0, ""}, {1000, 551, 0, "vmem=551"}}},
        {"sin only rides along with memory",
         StatVmem | StatSin,
         {{1000, 500, 7, "vmem=500 sin=7"}, {1000, 500, 9, ""}, {1000, 499, 9, "vmem=499 sin=9"}}},
        // 5% of pmax is 50, of vmax 5000: pmem measures against its own maximum.
        {"pmem against 5% of the last sent pmax, sout along with it",
         StatVmax | StatPmem | StatPmax | StatSout,
         {{100000, 0, 0, "vmax=100000 pmax=1000 pmem=500 sout=3", 1000, 500, 3},
          {100000, 0, 0, "", 1000, 550, 4},
          {100000, 0, 0, "pmem=551 sout=4", 1000, 551, 4}}},
    };
    for (const Case& c : cases) {
        // A new notifier for each case keeps the last sent values of one case out of the next.
        make({c.bits});
        for (const Step& step : c.steps) {
            TickFigures f;
            f.memTotal = step.memTotal;
            f.memFree = step.memFree;
            f.pagesInKB = step.pagesIn;
            f.physTotal = step.physTotal;
            f.physAvail = step.physAvail;
            f.pagesOutKB = step.pagesOut;
            // An empty text stands for no packet at all; a packet with empty stats would give one
            // empty string and fail the comparison.
            const Packets expected = *step.stats ? Packets{step.stats} : Packets{};
            EXPECT_EQ(tick(f), expected) << c.name;
        }
    }
}

// The limit is 2 sessions: 3 to 1 is a change of exactly 2 and stays unsent, 3 to 0 is sent. In
// unsigned arithmetic 1 - 3 would wrap to a huge number and pass the limit.
TEST_F(DataNotifierTest, SessionsCompareSigned) {
    make({StatRdp, 30000, 2});
    TickFigures f;
    f.sessions = 3;
    EXPECT_EQ(tick(f), Packets{"rdp=3"});
    f.sessions = 1;
    EXPECT_EQ(tick(f), Packets{});
    f.sessions = 0;
    EXPECT_EQ(tick(f), Packets{"rdp=0"});
}

TEST_F(DataNotifierTest, FailedSendsKeepTheSequenceNumberAndAreSummarisedHourly) {
    test::TraceCapture<char> errors(Error);
    make({StatBogo}, "localhost");  // resolved in the background: not yet
    TickFigures f;
    f.bogo = 1;
    EXPECT_EQ(tick(f), Packets{});
    EXPECT_EQ(notifier->sequenceNumber(), 0);
    const std::string port = std::to_string(sink.port());
    ASSERT_EQ(errors.events.events.size(), 1u);  // the first attempt reports at once
    EXPECT_EQ(errors.events.events[0].id, 0x6Bu);
    EXPECT_EQ(errors.events.events[0].strings, (std::vector<std::string>{"1", "localhost", port}));
    EXPECT_EQ(errors.sink.lines.back(), "Had 1 send errors to host localhost port " + port + ".");

    f.bogo = 2;
    tick(f);
    // The count is 1 and not 2 because the report of the first failure reset it.
    EXPECT_EQ(notifier->sendErrors(), 1);  // counted, not reported within the hour

    // Stops as soon as one handler, the lookup's result, has run; the 200 rounds of 50 ms bound
    // the wait at about 10 s.
    for (int i = 0; i < 200 && loop.run_one_for(std::chrono::milliseconds(50)) == 0; ++i) {}
    f.bogo = 3;
    EXPECT_EQ(tick(f), Packets{"bogo=3"});
    EXPECT_EQ(notifier->sequenceNumber(), 1);
    // Just past an hour since the first report, so the next tick reports the one failure counted
    // meanwhile, even though its own packet goes out.
    clock.seconds += 3601;
    f.bogo = 4;
    EXPECT_EQ(tick(f), Packets{"bogo=4"});
    EXPECT_EQ(errors.events.events.size(), 2u);
    EXPECT_EQ(errors.events.events[1].strings[0], "1");
}

TEST_F(DataNotifierTest, NameThatDoesNotResolveIsLookedUpLessAndLessOften) {
    std::atomic<bool> resolves = false;
    std::atomic<int> lookups = 0;
    lookup = [&](const std::string& host, std::error_code& error) {
        EXPECT_EQ(host, "lb.example");
        ++lookups;
        if (resolves) return std::vector<asio::ip::address>{asio::ip::make_address("127.0.0.1")};
        error = asio::error::host_not_found;
        return std::vector<asio::ip::address>{};
    };
    const std::int64_t start = clock.seconds;
    // Runs the loop until a lookup's result has come.
    const auto lookedUp = [this] {
        // An io_context that has run out of work stays stopped, and run_one_for would return 0 at
        // once without this.
        loop.restart();
        return loop.run_one_for(std::chrono::seconds(10)) == 1;
    };
    make({StatBogo}, "lb.example");
    ASSERT_TRUE(lookedUp()) << "no lookup when the notifier starts";

    // The waits double from 3 s up to 5 minutes. The name resolves at 981 s and
    // is looked up again 5 minutes later; when that fails, the waits double
    // again from 3 s and packets go on to the address found before.
    const std::vector<int> lookupsAt = {3, 9, 21, 45, 93, 189, 381, 681, 981, 1281, 1284, 1290};
    std::size_t next = 0;
    // The gaps in lookupsAt are 3, 6, 12, 24, 48, 96 and 192 s, then 300 because 384 is over the
    // cap. After the success at 981 comes one more gap of 300, and after the failure at 1281 gaps
    // of 3 and 6.
    for (int t = 3; t <= 1290; t += 3) {
        SCOPED_TRACE(t);
        clock.seconds = start + t;
        resolves = t == 981;
        TickFigures f;
        f.bogo = t;
        const Packets sent = tick(f);
        // At 981 itself the tick runs before the lookup's result is in, so the first packet leaves
        // at 984. bogo differs on every tick, so there is always a change to send.
        EXPECT_EQ(sent.size(), t > 981 ? 1u : 0u);
        if (next < lookupsAt.size() && t == lookupsAt[next]) {
            ASSERT_TRUE(lookedUp()) << "no lookup";
            ++next;
        }
    }
    // Gives a surplus lookup time to show up before the count, which should be 13: one at the
    // start and the twelve listed.
    loop.restart();
    loop.run_for(std::chrono::milliseconds(100));
    EXPECT_EQ(lookups, 1 + static_cast<int>(lookupsAt.size()));
}

TEST_F(DataNotifierTest, DescribeWritesTheStoredSettingsAndLastSentValues) {
    // The id -2 is written as its unsigned 16-bit value 65534, and 2500 ms as 2 whole seconds. No
    // tick has run, so cpu=100 is simply a busy share of 0.
    make({StatCpu | StatBogo | StatRdp, 2500, 5, 6000, 4}, "127.0.0.1", -2);
    CXmlDocument reply(false);
    notifier->describe(reply);
    EXPECT_EQ(reply.toString(),
              "<connection ><host >127.0.0.1</host><id >65534</id><percentchange >5</percentchange><port >" +
                  std::to_string(sink.port()) +
                  "</port><replyfreq >2</replyfreq><samplerate >6</samplerate><stats >bogo=0 cpu=100 rdp=0</stats>"
                  "<windowsize >4</windowsize></connection>");
}

}  // namespace
}  // namespace qv
