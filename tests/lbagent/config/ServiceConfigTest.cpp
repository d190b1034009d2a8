/*
 * Checks how the agent's settings are read from the registry, filled in with defaults, bounded and
 * changed. The server takes its settings from the fixture's platform as it is constructed, so a
 * test stores its values first and builds the server afterwards. What the server uses is compared
 * with what is stored, since the two may differ.
 */
#include "lbagent/config/ServiceConfig.h"

#include <gtest/gtest.h>

#include <climits>

#include "lbagent/server/DataServer.h"
#include "tests/lbagent/fakes/AgentFixture.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv {
namespace {

// Leading blanks and one sign are accepted, and reading stops at the first character that is no
// digit. "- 5" gives 0 because a digit must follow the sign directly; numbers out of range stop at
// the limits of int.
TEST(ServiceConfig, NumbersReadLikePercentD) {
    const std::pair<const char*, int> cases[] = {
        {"3579", 3579},
        {"  42x", 42},
        {"-7", -7},
        {"+5", 5},
        {"", 0},
        {"abc", 0},
        {"- 5", 0},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ServiceConfig::parseNumber(text), value) << text;
}

class ServiceConfigOnHive : public ::testing::Test, public test::AgentFixture {};

TEST_F(ServiceConfigOnHive, AnEmptyKeyGetsItsDefaultsWrittenAsText) {
    CDataServer server("qvalbService", platform);
    EXPECT_EQ(server.getPort(), 3579);
    EXPECT_EQ(stored("samplerate"), "30000");
    EXPECT_EQ(stored("windowsize"), "3");
    EXPECT_EQ(stored("port"), "3579");
    EXPECT_EQ(stored("lifetime"), "86400");
    EXPECT_EQ(server.currentWindowSize(), 3);
    EXPECT_EQ(server.currentSampleRate(), std::chrono::milliseconds(30000));
}

TEST_F(ServiceConfigOnHive, StoredValuesAndTheirOddities) {
    setString("lifetime", "100");
    setString("port", "abc");
    setDword("windowsize", 5);  // a number, not a text: it does not read as 5
    setString("samplerate", "6000");
    CDataServer server("qvalbService", platform);
    // A lifetime of 100 is raised to 300 for use only; the stored text stays as the administrator
    // wrote it.
    EXPECT_EQ(server.lifetime(), std::chrono::seconds(300));
    EXPECT_EQ(stored("lifetime"), "100");
    EXPECT_EQ(server.getPort(), 0);
    // The configuration hands out the plain 0; it is the server that raises it to 1.
    EXPECT_EQ(ServiceConfig("qvalbService", registry).getWindowSize(), 0);
    EXPECT_EQ(server.currentWindowSize(), 1);  // a window holds at least one sample
    EXPECT_EQ(server.currentSampleRate(), std::chrono::milliseconds(6000));
}

TEST_F(ServiceConfigOnHive, AdminChangesAreStoredReportedAndUsedAtTheNextStart) {
    {
        // The inner scope ends this server before the stored values are checked and a second one
        // starts from them.
        CDataServer server("qvalbService", platform);
        test::TraceCapture<char> capture(Information);
        std::optional<platform::RegError> result;
        server.storeAdminSettings(4, std::chrono::milliseconds(3000), std::nullopt,
                                  [&](platform::RegError rc) { result = rc; });
        // The time limit makes a result that never comes fail the comparison below instead of
        // hanging the test.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!result && std::chrono::steady_clock::now() < end) {
            loop.restart();  // the result is posted from the writer's thread
            loop.run_one_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(result, platform::ErrorSuccess);
        ASSERT_EQ(capture.events.events.size(), 2u);
        EXPECT_EQ(capture.events.events[0].id, 0x66u);
        // One event for each stored value: the first shows the new window size beside the old
        // rate, the second both new.
        EXPECT_EQ(capture.events.events[0].strings, std::vector<std::string>{"3579, 4, 30000 "});
        EXPECT_EQ(capture.events.events[1].strings, std::vector<std::string>{"3579, 4, 3000 "});
        EXPECT_EQ(server.currentWindowSize(), 4);
        EXPECT_EQ(server.currentSampleRate(), std::chrono::milliseconds(3000));
    }
    EXPECT_EQ(stored("windowsize"), "4");
    EXPECT_EQ(stored("samplerate"), "3000");
    CDataServer restarted("qvalbService", platform);
    EXPECT_EQ(restarted.currentWindowSize(), 4);
    EXPECT_EQ(restarted.currentSampleRate(), std::chrono::milliseconds(3000));
}

}  // namespace
}  // namespace qv
