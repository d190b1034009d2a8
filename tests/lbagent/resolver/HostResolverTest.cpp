#include "lbagent/resolver/HostResolver.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/lbagent/fakes/GatedLookup.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The results that have come back on the loop, by name: "error", "loopback"
// for a first address of 127.0.0.0/8 or ::1 (which comes first for localhost
// depends on the machine's /etc/hosts), else the first address.
class Results {
public:
    HostResolver::Done doneFor(const std::string& host) {
        return [this, host](const std::error_code& error, const std::vector<asio::ip::address>& addresses) {
            if (error)
                found[host] = "error";
            else
                found[host] = addresses.front().is_loopback() ? "loopback" : addresses.front().to_string();
        };
    }
    // Runs the loop until host's result has come, for a few seconds at most.
    bool waitFor(asio::io_context& loop, const std::string& host) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        loop.restart();
        while (!found.contains(host) && std::chrono::steady_clock::now() < deadline) loop.run_one_for(100ms);
        return found.contains(host);
    }
    std::map<std::string, std::string> found;
};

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
        HostResolver resolver(loop, gate.lookup(), GetParam().limits);
        for (const char* host : {"dead1", "dead2", "localhost"}) resolver.resolve(host, results.doneFor(host));
        ASSERT_TRUE(gate.waitForStarted(2));
        loop.run_for(300ms);
        EXPECT_EQ(gate.started(), (std::vector<std::string>{"dead1", "dead2"}));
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

INSTANTIATE_TEST_SUITE_P(Cases, HostResolverBound,
                         ::testing::Values(BoundCase{"TwoAtOnce", {2, 8, 1h, 50ms}},
                                           BoundCase{"TwoThreadsHungOnesIncluded", {1, 2, 50ms, 50ms}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostResolver, LookupsThatHangGiveTheirPlaceToTheNext) {
    asio::io_context loop;
    test::GatedLookup gate;
    Results results;
    HostResolver resolver(loop, gate.lookup(), {2, 16, 100ms, 50ms});
    for (int i = 1; i <= 8; ++i) {
        const std::string host = "dead" + std::to_string(i);
        resolver.resolve(host, results.doneFor(host));
    }
    resolver.resolve("localhost", results.doneFor("localhost"));
    ASSERT_TRUE(results.waitFor(loop, "localhost")) << "held up by the names that hang";
    EXPECT_EQ(results.found, (std::map<std::string, std::string>{{"localhost", "loopback"}}));
    EXPECT_EQ(gate.started().size(), 9u);
    EXPECT_LE(resolver.threadCount(), 10u);
}

TEST(HostResolver, GoingAwayDropsWaitingLookupsAndLeavesHungOnesBehind) {
    asio::io_context loop;
    test::GatedLookup gate;
    Results results;
    {
        HostResolver resolver(loop, gate.lookup(), {1, 4, 1h, 50ms});
        resolver.resolve("dead1", results.doneFor("dead1"));
        resolver.resolve("localhost", results.doneFor("localhost"));
        const HostResolver::Ticket cancelled = resolver.resolve("dead2", results.doneFor("dead2"));
        ASSERT_TRUE(gate.waitForStarted(1));
        resolver.cancel(cancelled);
    }  // returns although dead1 hangs
    gate.release();
    EXPECT_TRUE(gate.waitForEnded(1));
    loop.run_for(100ms);
    EXPECT_TRUE(results.found.empty());
    EXPECT_EQ(gate.started(), std::vector<std::string>{"dead1"});
}

}  // namespace
}  // namespace qv
