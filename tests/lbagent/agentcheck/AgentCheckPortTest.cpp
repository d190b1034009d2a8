#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "lbagent/agentcheck/AgentCheckConnection.h"
#include "tests/lbagent/fakes/ListeningAgent.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

class AgentCheckPortTest : public ::testing::Test, public test::ListeningAgent {
protected:
    // Stores a free port of 127.0.0.1 as "agentport" and starts both ports.
    CDataServer& listenWithAgentCheck() {
        setString("agentport", std::to_string(freePort()));
        CDataServer& agent = listen();
        agent.startAgentCheck();
        EXPECT_GT(agent.agentCheckPort(), 0);
        return agent;
    }

    int freePort() {
        asio::ip::tcp::acceptor probe(loop, {asio::ip::make_address_v4("127.0.0.1"), 0});
        return probe.local_endpoint().port();
    }

    // What a peer reads from the agent-check port after sending text (or
    // nothing) and closing its side.
    std::optional<std::string> check(const std::string& text = "") {
        test::LoopbackClient client(loop, server->agentCheckPort());
        if (!client.connect()) return std::nullopt;
        if (!text.empty()) client.send(text);
        client.closeSending();
        return client.receive();
    }

    std::string stats() {
        CXmlDocument document(false);
        server->addStats(document, ~0u);
        return document.toString();
    }

    // Runs the loop until the agent has closed every agent-check connection (or the limit).
    void settle(std::chrono::milliseconds limit = 2s) {
        loop.restart();
        const auto end = std::chrono::steady_clock::now() + limit;
        while (server->openAgentChecks() > 0 && std::chrono::steady_clock::now() < end) loop.run_one_for(10ms);
    }
};

TEST_F(AgentCheckPortTest, ClosedUnlessAPortIsConfigured) {
    test::TraceCapture<char> capture(Error);
    for (const char* text : {"", "0", "abc", "-1", "70000"}) {
        setString("agentport", text);
        CDataServer& agent = listen();
        agent.startAgentCheck();
        EXPECT_EQ(agent.agentCheckPort(), 0) << text;
        EXPECT_EQ(agent.agentCheckSettings().port, 0) << text;
    }
    EXPECT_EQ(capture.sink.lines, (std::vector<std::string>{
                                      "The agent port -1 is not a port; the agent check stays closed",
                                      "The agent port 70000 is not a port; the agent check stays closed",
                                  }));
    test::AgentFixture fresh;
    const CDataServer agent("qvalbService", fresh.platform);
    EXPECT_EQ(agent.agentCheckSettings().maxSessions, 0);
    for (const char* name : {"agentport", "maxsessions", "agentstate"})
        EXPECT_EQ(fresh.stored(name), "<missing>") << name;  // the defaults are not written back
}

TEST_F(AgentCheckPortTest, AnswersAtOnceFromTheFiguresGetReports) {
    setString("windowsize", "1");
    setString("samplerate", "3000");
    setString("maxsessions", "4");
    system.physicalBytes = 4000ull << 20;
    listenWithAgentCheck();
    // No window has averaged yet and no session is counted: nothing lowers the weight.
    EXPECT_EQ(check(), "100% ready\n");

    showProc("busy");
    countersClock.tick = 3000;
    server->tick();
    EXPECT_EQ(stats(), "<stats >bogo=0 cpu=16 vmax=3906 vmem=976 pmax=4000 pmem=1000 sin=400 sout=0 rdp=3</stats>");
    // Processor 16 % free, memory 1000 of 4000 MB, one slot of four: the processor is the least.
    EXPECT_EQ(check(), "16% ready\n");
    EXPECT_EQ(check("ping\n"), "16% ready\n");  // a line first (HAProxy's agent-send)
    EXPECT_EQ(server->agentCheckReply(), "16% ready\n");

    // The administrator's state is read at each answer.
    for (const auto& [state, line] :
         {std::pair{"maint", "16% maint\n"}, std::pair{" Drain", "16% drain\n"}, std::pair{"", "16% ready\n"}}) {
        setString("agentstate", state);
        EXPECT_EQ(check(), line) << state;
    }
    settle();
    EXPECT_EQ(server->openAgentChecks(), 0u);
}

TEST_F(AgentCheckPortTest, InputBeyondOneShortLineIsCutOff) {
    setString("firstbytetimeout", "30");
    listenWithAgentCheck();
    for (const std::string& text : {std::string(CDataServer::maxRequestSize, 'x'), std::string("one\ntwo\n"),
                                    std::string(AgentCheckConnection::maxLine + 1, 'y')}) {
        // The peer keeps its side open: the agent closes long before its 30 s deadline.
        test::LoopbackClient client(loop, server->agentCheckPort());
        ASSERT_TRUE(client.connect());
        client.send(text);
        settle(5s);
        EXPECT_EQ(server->openAgentChecks(), 0u) << text.size();
        // The request port is not disturbed.
        EXPECT_EQ(ask("GET /?get"), std::string(CXmlDocument::declaration) + "<qvalbreply ></qvalbreply>");
    }
    EXPECT_EQ(check(std::string(AgentCheckConnection::maxLine - 1, 'z') + "\n"), "100% ready\n");
}

TEST_F(AgentCheckPortTest, SilentPeersMeetTheDeadlineAndTheCaps) {
    setString("firstbytetimeout", "1");
    setString("maxperaddress", "1");
    listenWithAgentCheck();
    // A peer that reads its answer but never closes holds its place until the first-byte deadline.
    test::LoopbackClient held(loop, server->agentCheckPort(), "127.0.0.2");
    ASSERT_TRUE(held.connect());
    EXPECT_EQ(held.receive(), "100% ready\n");
    EXPECT_EQ(server->openAgentChecks(), 1u);
    test::LoopbackClient second(loop, server->agentCheckPort(), "127.0.0.2");
    ASSERT_TRUE(second.connect());
    EXPECT_EQ(second.receive(), "");     // over the per-address cap: closed unanswered
    EXPECT_EQ(check(), "100% ready\n");  // another address is answered
    settle(3s);
    EXPECT_EQ(server->openAgentChecks(), 0u);
}

TEST_F(AgentCheckPortTest, PeersOutsideAllowGetAreClosedUnanswered) {
    setString("allowget", "10.0.0.0/8");
    listenWithAgentCheck();
    EXPECT_EQ(check(), "");
    settle();
    EXPECT_EQ(server->openAgentChecks(), 0u);
}

TEST_F(AgentCheckPortTest, AHeldPortIsReportedAndTheRequestPortGoesOn) {
    asio::ip::tcp::acceptor holder(loop, {asio::ip::make_address_v4("127.0.0.1"), 0});
    const int held = holder.local_endpoint().port();
    setString("agentport", std::to_string(held));
    test::TraceCapture<char> capture(Error);
    CDataServer& agent = listen();
    agent.startAgentCheck();
    EXPECT_EQ(agent.agentCheckPort(), 0);
    ASSERT_EQ(capture.events.events.size(), 2u);
    EXPECT_EQ(capture.events.events[0].id, 0x68u);
    EXPECT_EQ(capture.events.events[1].id, 0x69u);
    EXPECT_EQ(capture.events.events[0].strings, (std::vector<std::string>{std::to_string(held)}));
    EXPECT_TRUE(agent.isListening());
    EXPECT_NE(ask("GET /?get"), "");
}

}  // namespace
}  // namespace qv
