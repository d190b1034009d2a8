/*
 * Drives HostResolver with a fake lookup in which names starting with "dead" hang until the gate
 * is released and then fail, while the others come back as loopback addresses. A request passes
 * from resolve through the limits to a lookup thread, and its result returns through the asio
 * loop, so a test sees nothing until it runs that loop. Results collects what arrives, and the
 * gate records which lookups started and ended. Loop, gate and results are declared before the
 * resolver, so they outlive it.
 */
#include "lbagent/resolver/HostResolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "tests/lbagent/fakes/GatedLookup.h"
#include "tests/support/TempDir.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The results that have come back on the loop, by name: "error", "loopback"
// for a first address of 127.0.0.0/8 or ::1 (which comes first for localhost
// depends on the machine's /etc/hosts), else the first address.
class Results {
public:
    // The callback keeps a pointer to this object, so a Results has to outlive the requests made
    // with it. A result is filed under the host exactly as the caller spelled it, capitals
    // included.
    HostResolver::Done doneFor(const std::string& host) {
        return [this, host](const std::error_code& error, const std::vector<asio::ip::address>& addresses) {
            // A refusal is an error too, so it is tested first; after the general test it would be
            // recorded as "error".
            if (error == std::errc::resource_unavailable_try_again)
                found[host] = "refused";
            else if (error)
                found[host] = "error";
            else
                found[host] = addresses.front().is_loopback() ? "loopback" : addresses.front().to_string();
        };
    }
    // Runs the loop until host's result has come, for a few seconds at most.
    bool waitFor(asio::io_context& loop, const std::string& host) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // An io_context that ran out of work stays stopped, and run_one_for would then return
        // without running a handler.
        loop.restart();
        while (!found.contains(host) && std::chrono::steady_clock::now() < deadline) loop.run_one_for(100ms);
        return found.contains(host);
    }
    std::map<std::string, std::string> found;
};

const HostResolver::Peer peerA = asio::ip::make_address("192.0.2.1");
const HostResolver::Peer peerB = asio::ip::make_address("192.0.2.2");
const HostResolver::Peer peerC = asio::ip::make_address("2001:db8::3");

// Every name goes to the lookup.
HostsFile noHostsFile() { return HostsFile(std::filesystem::path()); }

struct BoundCase {
    const char* name;
    HostResolver::Limits limits;
};

class HostResolverBound : public ::testing::TestWithParam<BoundCase> {};

// Two hung lookups hold every place there is: a third name waits for one of them.
TEST_P(HostResolverBound, ALookupWaitsWhileTheBoundIsReached) {
    asio::io_context loop;
    test::GatedLookup gate;
    Results results;
    {
        HostResolver resolver(loop, gate.lookup(), noHostsFile(), GetParam().limits);
        for (const char* host : {"dead1", "dead2", "localhost"}) resolver.resolve(peerA, host, results.doneFor(host));
        ASSERT_TRUE(gate.waitForStarted(2));
        // Longer than the 50 ms after which two of the cases count a lookup as slow, so a third
        // name that could overtake the hung ones would have started by now.
        loop.run_for(300ms);
        std::vector<std::string> started = gate.started();  // on two threads: in either order
        std::sort(started.begin(), started.end());
        EXPECT_EQ(started, (std::vector<std::string>{"dead1", "dead2"}));
        EXPECT_TRUE(results.found.empty());
        EXPECT_LE(resolver.threadCount(), GetParam().limits.maxThreads);

        gate.release();
        ASSERT_TRUE(results.waitFor(loop, "localhost"));
        ASSERT_TRUE(results.waitFor(loop, "dead1"));
        EXPECT_EQ(results.found["localhost"], "loopback");
        EXPECT_EQ(results.found["dead1"], "error");
    }
    EXPECT_TRUE(gate.waitForEnded(3));
}

// Each case reaches two by another limit. TwoAtOnce fills parallel = 2, and slowAfter of an hour
// frees no place. In the second, parallel = 1 lets dead2 start once dead1 is slow, and then
// maxThreads = 2 holds the third name back. In TwoOfOnePeer places and threads are left over, and
// perPeerRunning = 2 is what stops peer A.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostResolverBound,
    ::testing::Values(
        BoundCase{
            "TwoAtOnce",
            {.parallel = 2, .maxThreads = 8, .perPeerRunning = 8, .perPeer = 8, .slowAfter = 1h, .stopGrace = 50ms}},
        BoundCase{
            "TwoThreadsHungOnesIncluded",
            {.parallel = 1, .maxThreads = 2, .perPeerRunning = 2, .perPeer = 8, .slowAfter = 50ms, .stopGrace = 50ms}},
        BoundCase{
            "TwoOfOnePeer",
            {.parallel = 4, .maxThreads = 8, .perPeerRunning = 2, .perPeer = 8, .slowAfter = 50ms, .stopGrace = 50ms}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostResolver, LookupsThatHangGiveTheirPlaceToTheNext) {
    asio::io_context loop;
    test::GatedLookup gate;
    Results results;
    // Eight hung names pass through two places in four rounds of about 100 ms, each pair giving
    // way once it counts as slow; localhost then starts as the ninth lookup after roughly 400 ms.
    HostResolver resolver(
        loop, gate.lookup(), noHostsFile(),
        {.parallel = 2, .maxThreads = 16, .perPeerRunning = 16, .perPeer = 16, .slowAfter = 100ms, .stopGrace = 50ms});
    for (int i = 1; i <= 8; ++i) {
        const std::string host = "dead" + std::to_string(i);
        resolver.resolve(peerA, host, results.doneFor(host));
    }
    resolver.resolve(peerA, "localhost", results.doneFor("localhost"));
    ASSERT_TRUE(results.waitFor(loop, "localhost")) << "held up by the names that hang";
    EXPECT_EQ(results.found, (std::map<std::string, std::string>{{"localhost", "loopback"}}));
    EXPECT_EQ(gate.started().size(), 9u);
    EXPECT_LE(resolver.threadCount(), 10u);
}

// Peer A's names hang: it holds two threads at most and four lookups in all,
// and peer B's name is looked up beside them.
TEST(HostResolver, OnePeersNamesHoldNeitherTheThreadsNorTheTurnOfAnother) {
    asio::io_context loop;
    test::GatedLookup gate;
    Results results;
    {
        // Of peer A's six names dead1 and dead2 run, dead3 and dead4 wait, and dead5 and dead6
        // exceed perPeer = 4 and are refused.
        HostResolver resolver(
            loop, gate.lookup(), noHostsFile(),
            {.parallel = 2, .maxThreads = 4, .perPeerRunning = 2, .perPeer = 4, .slowAfter = 50ms, .stopGrace = 50ms});
        for (int i = 1; i <= 6; ++i) {
            const std::string host = "dead" + std::to_string(i);
            resolver.resolve(peerA, host, results.doneFor(host));
        }
        ASSERT_TRUE(gate.waitForStarted(2));
        // Both parallel places are taken until dead1 and dead2 become slow after 50 ms; then pc-b
        // gets a third thread.
        resolver.resolve(peerB, "pc-b", results.doneFor("pc-b"));
        ASSERT_TRUE(results.waitFor(loop, "pc-b")) << "held up by another peer's names";
        EXPECT_EQ(results.found, (std::map<std::string, std::string>{
                                     {"dead5", "refused"}, {"dead6", "refused"}, {"pc-b", "loopback"}}));
        std::vector<std::string> started = gate.started();
        std::sort(started.begin(), started.end());
        EXPECT_EQ(started, (std::vector<std::string>{"dead1", "dead2", "pc-b"}));
        EXPECT_LE(resolver.threadCount(), 3u);

        gate.release();
        for (const char* host : {"dead3", "dead4"}) {
            ASSERT_TRUE(results.waitFor(loop, host));
            EXPECT_EQ(results.found[host], "error");
        }
    }
    // These are dead1 to dead4 and pc-b; the two refused names never reached the lookup.
    EXPECT_TRUE(gate.waitForEnded(5));
}

// One thread: while dead0 hangs every other name waits; then the peers take turns.
TEST(HostResolver, ThePeersTakeTurns) {
    asio::io_context loop;
    test::GatedLookup gate;
    Results results;
    HostResolver resolver(
        loop, gate.lookup(), noHostsFile(),
        {.parallel = 1, .maxThreads = 1, .perPeerRunning = 1, .perPeer = 8, .slowAfter = 1h, .stopGrace = 50ms});
    resolver.resolve(peerA, "dead0", results.doneFor("dead0"));
    // Until dead0 holds the only thread, a1 could start before the other names are queued, and the
    // order below would prove nothing.
    ASSERT_TRUE(gate.waitForStarted(1));
    const std::pair<HostResolver::Peer, const char*> names[] = {{peerA, "a1"}, {peerA, "a2"}, {peerA, "a3"},
                                                                {peerB, "b1"}, {peerB, "b2"}, {peerC, "c1"}};
    for (const auto& [peer, host] : names) resolver.resolve(peer, host, results.doneFor(host));
    gate.release();
    ASSERT_TRUE(gate.waitForEnded(7));
    // With three names of A, two of B and one of C the rounds are a1 b1 c1, then a2 b2, then a3;
    // plain arrival order would give a1 a2 a3 first.
    EXPECT_EQ(gate.started(), (std::vector<std::string>{"dead0", "a1", "b1", "c1", "a2", "b2", "a3"}));
    ASSERT_TRUE(results.waitFor(loop, "a3"));
}

// A name the hosts file lists is answered while the only thread hangs.
TEST(HostResolver, NamesTheHostsFileListsWaitForNoLookup) {
    test::TempDir dir;
    std::ofstream(dir / "hosts") << "127.0.0.1 localhost\n192.0.2.7 lb1.example\n";
    asio::io_context loop;
    test::GatedLookup gate;
    Results results;
    HostResolver resolver(
        loop, gate.lookup(), HostsFile(dir / "hosts"),
        {.parallel = 1, .maxThreads = 1, .perPeerRunning = 1, .perPeer = 8, .slowAfter = 1h, .stopGrace = 50ms});
    resolver.resolve(peerA, "dead1", results.doneFor("dead1"));
    ASSERT_TRUE(gate.waitForStarted(1));
    // Capitals here and small letters in the file: the hosts file is matched without regard to
    // case.
    resolver.resolve(peerA, "LB1.example", results.doneFor("LB1.example"));
    ASSERT_TRUE(results.waitFor(loop, "LB1.example"));
    EXPECT_EQ(results.found["LB1.example"], "192.0.2.7");
    EXPECT_EQ(gate.started(), std::vector<std::string>{"dead1"});
    gate.release();
}

TEST(HostResolver, GoingAwayDropsWaitingLookupsAndLeavesHungOnesBehind) {
    asio::io_context loop;
    test::GatedLookup gate;
    Results results;
    {
        HostResolver resolver(
            loop, gate.lookup(), noHostsFile(),
            {.parallel = 1, .maxThreads = 4, .perPeerRunning = 4, .perPeer = 8, .slowAfter = 1h, .stopGrace = 50ms});
        // dead1 takes the one parallel place and, with slowAfter at an hour, keeps it, so the next
        // two names are still waiting when the resolver goes.
        resolver.resolve(peerA, "dead1", results.doneFor("dead1"));
        resolver.resolve(peerB, "localhost", results.doneFor("localhost"));
        const HostResolver::Ticket cancelled = resolver.resolve(peerA, "dead2", results.doneFor("dead2"));
        ASSERT_TRUE(gate.waitForStarted(1));
        resolver.cancel(cancelled);
    }  // returns although dead1 hangs
    // Released only now, dead1 ends after its resolver is gone, and its late result must not reach
    // a callback.
    gate.release();
    EXPECT_TRUE(gate.waitForEnded(1));
    loop.run_for(100ms);
    EXPECT_TRUE(results.found.empty());
    EXPECT_EQ(gate.started(), std::vector<std::string>{"dead1"});
}

TEST(HostsFile, AddressesOfTheNamesItLists) {
    test::TempDir dir;
    // Besides plain entries the lines hold a commented-out one, a tab as separator, an alias
    // followed by a comment and a carriage return, a first field that is no address, a blank line,
    // and a longer name that merely begins with lb1.example.
    std::ofstream(dir / "hosts") << "# lb1.example 10.0.0.1\n"
                                    "127.0.0.1\tlocalhost\n"
                                    "192.0.2.7  LB1.example lb1 # the balancer\r\n"
                                    "no-address lb2.example\n"
                                    "\n"
                                    "2001:db8::7 lb1.example\n"
                                    "192.0.2.8 lb1.example.other\n";
    const HostsFile hosts(dir / "hosts");
    const auto listed = [&](const char* host) {
        std::vector<std::string> addresses;
        for (const auto& address : hosts.addressesOf(host)) addresses.push_back(address.to_string());
        return addresses;
    };
    EXPECT_EQ(listed("lb1.example"), (std::vector<std::string>{"192.0.2.7", "2001:db8::7"}));
    EXPECT_EQ(listed("LB1"), std::vector<std::string>{"192.0.2.7"});
    EXPECT_EQ(listed("localhost"), std::vector<std::string>{"127.0.0.1"});
    EXPECT_TRUE(listed("lb2.example").empty());
    // A word of the comment after lb1, which must not count as another alias.
    EXPECT_TRUE(listed("the").empty());
    EXPECT_TRUE(listed("").empty());
    EXPECT_TRUE(HostsFile(dir / "missing").addressesOf("localhost").empty());
}

}  // namespace
}  // namespace qv
