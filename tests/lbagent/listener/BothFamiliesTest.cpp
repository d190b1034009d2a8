// The request port and the agent-check port on every address of both
// families: one socket that no other program can share, IPv6 peers answered,
// IPv4 peers known by their IPv4 address.

#include <gtest/gtest.h>

#include <asio/ip/v6_only.hpp>
#include <string>

#include "lbagent/server/DataServer.h"
#include "tests/lbagent/fakes/AgentFixture.h"
#include "tests/lbagent/fakes/LoopbackClient.h"

namespace qv {
namespace {

const std::string decl(CXmlDocument::declaration);

class BothFamiliesTest : public ::testing::Test, public test::AgentFixture {
protected:
    // Binding ::1 is the real check, because a host may open an IPv6 socket and still have no IPv6
    // loopback address. The error_code overloads keep either failure from throwing, and a skip
    // raised in SetUp keeps the test body from running.
    void SetUp() override {
        std::error_code error;
        asio::ip::tcp::acceptor probe(loop);
        probe.open(asio::ip::tcp::v6(), error);
        if (!error) probe.bind({asio::ip::address_v6::loopback(), 0}, error);
        if (error) GTEST_SKIP() << "no IPv6 loopback on this host: " << error.message();
    }

    // Starts the agent on its default addresses, the request port on a port
    // the system picks and, when asked, the agent-check port on another.
    CDataServer& listen(bool agentCheck = false) {
        setString("port", "0");
        if (agentCheck) setString("agentport", std::to_string(freePort()));
        // The new agent is built before the assignment destroys the one from an earlier call, so
        // for a moment both exist. Port 0 keeps a repeated call from asking for a fixed request
        // port.
        server = std::make_unique<CDataServer>("qvalbService", platform);
        server->startListening();
        EXPECT_GT(server->listeningPort(), 0);
        if (agentCheck) server->startAgentCheck();
        return *server;
    }

    // A port free on both families at the time of asking.
    int freePort() {
        asio::ip::tcp::acceptor probe(loop, asio::ip::tcp::v6());
        // With this option off, one bind to :: claims the number for IPv4 as well, so a port held
        // in either family is not returned. It has to be set between open and bind.
        probe.set_option(asio::ip::v6_only(false));
        probe.bind({asio::ip::address_v6::any(), 0});
        return probe.local_endpoint().port();
    }

    std::optional<std::string> ask(const char* to, const std::string& request) {
        return test::LoopbackClient(loop, server->listeningPort(), nullptr, to).exchange(request);
    }

    // Destroyed before the AgentFixture base, whose loop and platform it uses.
    std::unique_ptr<CDataServer> server;
};

TEST_F(BothFamiliesTest, NoOtherSocketCanShareEitherPortAndBothFamiliesAreAnswered) {
    CDataServer& agent = listen(true);
    struct Impostor {
        const char* address;
        bool v6Only;
    };
    for (const int port : {agent.listeningPort(), agent.agentCheckPort()}) {
        // Wildcard and loopback in each family, with :: tried both as IPv6 only and as dual-stack:
        // ten binds over the two ports, each of which must fail.
        for (const Impostor& impostor : {Impostor{"::", true}, Impostor{"::", false}, Impostor{"0.0.0.0", false},
                                         Impostor{"::1", true}, Impostor{"127.0.0.1", false}}) {
            SCOPED_TRACE(std::string(impostor.address) + (impostor.v6Only ? " IPv6 only" : "") + " port " +
                         std::to_string(port));
            const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(impostor.address),
                                                   static_cast<unsigned short>(port));
            asio::ip::tcp::acceptor socket(loop, endpoint.protocol());
            // Only an IPv6 socket takes this option; set on an IPv4 one it would throw.
            if (endpoint.address().is_v6()) socket.set_option(asio::ip::v6_only(impostor.v6Only));
            // Asks for as much sharing as the system grants, so that a refusal below comes from
            // the agent's hold on the port and not from a bind that never tried to share.
            socket.set_option(asio::socket_base::reuse_address(true));
            std::error_code error;
            socket.bind(endpoint, error);
            EXPECT_EQ(error, asio::error::address_in_use);
        }
    }

    const std::string bareGet = decl + "<qvalbreply ></qvalbreply>";
    for (const char* to : {"::1", "127.0.0.1"}) {
        SCOPED_TRACE(to);
        EXPECT_EQ(ask(to, "<qvalbreq type=\"get\"></qvalbreq>"), bareGet);
        // Nothing is sent here: the agent-check port speaks first, unlike the request port.
        test::LoopbackClient check(loop, agent.agentCheckPort(), nullptr, to);
        ASSERT_TRUE(check.connect());
        EXPECT_EQ(check.receive(), "100% ready\n");
    }
}

TEST_F(BothFamiliesTest, AnIPv4PeerIsKnownByItsIPv4Address) {
    struct Case {
        const char* allow;
        const char* from;
        const char* refusedAs;  // nothing: allowed
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", nullptr},
        {"127.0.0.0/8", "127.0.0.1", nullptr},
        {"::ffff:127.0.0.1", "127.0.0.1", nullptr},
        {"10.9.9.9", "127.0.0.1", "127.0.0.1"},
        {"::1", "127.0.0.1", "127.0.0.1"},
        {"::1", "::1", nullptr},
        {"127.0.0.1", "::1", "::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.allow) + " from " + c.from);
        setString("allow", c.allow);
        listen();
        // The agent has nothing with id 8, so a peer that passes the allow check gets the error
        // about the id. That answer shows the request got beyond the check.
        const std::string reply = c.refusedAs ? "Error. Not allowed from " + std::string(c.refusedAs) + " "
                                              : std::string("Error. Non existent Id 8 ");
        EXPECT_EQ(
            ask(c.from, "<qvalbreq type=\"kill\"><id>8</id></qvalbreq>"),
            decl + "<qvalbreply type=\"error\" ><error >" + reply + "</error><version >1.0</version></qvalbreply>");
    }
}

}  // namespace
}  // namespace qv
