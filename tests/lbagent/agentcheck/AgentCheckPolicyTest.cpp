/*
 * Runs the agent-check policy on tables of machine figures and administrator texts. The first
 * table goes through the reply line, whose weight is the least of the processor, memory and
 * free-session percentages, held between 1 and 100; the second goes through the reading of the
 * administrator's state. The rows share nothing, so a new case is just one more row.
 */
#include "lbagent/agentcheck/AgentCheckPolicy.h"

#include <gtest/gtest.h>

#include <climits>

namespace qv {
namespace {

// Stands for a figure that could not be had; the policy leaves it out of the minimum rather than
// counting it as 0.
constexpr auto none = std::nullopt;

TEST(AgentCheckPolicy, FiguresToReplyLines) {
    struct Case {
        const char* what;
        // 0 means no cap: the session count then neither lowers the weight nor causes a drain.
        int maxSessions;
        // In order: processor percent free, memory available, memory installed, sessions. 512 of
        // 2048 gives 25, below the processor's 75.
        AgentCheckFigures figures;
        AgentState requested;
        const char* line;
    };
    const Case cases[] = {
        {"no figures at all", 0, {none, none, 0, none}, AgentState::Ready, "100% ready\n"},
        {"processor alone", 0, {75, none, 0, none}, AgentState::Ready, "75% ready\n"},
        {"memory is the least", 0, {75, 512, 2048, 3}, AgentState::Ready, "25% ready\n"},
        {"memory rounds down", 0, {100, 1023, 2048, none}, AgentState::Ready, "49% ready\n"},
        {"memory without a total is left out", 0, {60, 0, 0, none}, AgentState::Ready, "60% ready\n"},
        {"more memory available than installed", 0, {90, 4096, 2048, none}, AgentState::Ready, "90% ready\n"},
        {"sessions without a cap are left out", 0, {80, none, 0, 500}, AgentState::Ready, "80% ready\n"},
        {"free session slots", 10, {80, none, 0, 4}, AgentState::Ready, "60% ready\n"},
        {"slots round down", 3, {100, none, 0, 1}, AgentState::Ready, "66% ready\n"},
        {"a cap without a session count", 10, {80, none, 0, none}, AgentState::Ready, "80% ready\n"},
        {"sessions reach the cap", 10, {80, none, 0, 10}, AgentState::Ready, "1% drain\n"},
        {"sessions beyond the cap", 10, {80, none, 0, 14}, AgentState::Ready, "1% drain\n"},
        {"no processor left", 0, {0, none, 0, none}, AgentState::Ready, "1% ready\n"},
        {"busier than busy", 0, {-20, none, 0, none}, AgentState::Ready, "1% ready\n"},
        {"freer than free", 0, {130, none, 0, none}, AgentState::Ready, "100% ready\n"},
        {"extreme figures", 1, {INT_MIN, INT_MAX, 1, INT_MIN}, AgentState::Ready, "1% ready\n"},
        {"drain asked for", 0, {40, none, 0, none}, AgentState::Drain, "40% drain\n"},
        {"maint asked for", 0, {40, none, 0, none}, AgentState::Maint, "40% maint\n"},
        {"maint asked for, sessions at the cap", 2, {40, none, 0, 2}, AgentState::Maint, "1% maint\n"},
    };
    // At the cap a requested Ready turns into drain, but a requested Maint stays maint. The weight
    // never falls below 1, even with no slot free.
    for (const Case& c : cases) {
        EXPECT_EQ(AgentCheckPolicy(c.maxSessions).reply(c.figures, c.requested), c.line) << c.what;
    }
}

TEST(AgentCheckPolicy, StateSetting) {
    struct Case {
        const char* text;
        AgentState state;
    };
    // Case and surrounding white space do not matter, but the whole text must be the word:
    // "drained" and "maint drain" fall back to Ready.
    for (const Case c :
         {Case{"maint", AgentState::Maint}, Case{"MAINT", AgentState::Maint}, Case{" Drain\r\n", AgentState::Drain},
          Case{"", AgentState::Ready}, Case{"  ", AgentState::Ready}, Case{"ready", AgentState::Ready},
          Case{"drained", AgentState::Ready}, Case{"maint drain", AgentState::Ready}}) {
        EXPECT_EQ(AgentCheckPolicy::parseState(c.text), c.state) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace qv
