// The request port under load, on 127.0.0.1: the agent's loop runs on a
// thread of its own, the peers on the test's thread.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "bench/lbagent/LoadGenerator.h"
#include "lbagent/server/DataServer.h"
#include "tests/lbagent/fakes/AgentFixture.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

class RequestLoadTest : public ::testing::Test, public test::AgentFixture {
protected:
    void SetUp() override {
        setString("port", "0");
        // The idle peers must outlast the test, and every peer is 127.0.0.1.
        setString("idletimeout", "300");
        setString("firstbytetimeout", "300");
        setString("maxperaddress", "1000");
        server_ = std::make_unique<CDataServer>("qvalbService", platform);
        server_->setListenAddress(asio::ip::make_address_v4("127.0.0.1"));
        server_->startListening();
        ASSERT_TRUE(server_->isListening());
        endpoint_ = {asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(server_->listeningPort())};
        agentThread_ = std::thread([this] { loop.run(); });
    }

    void TearDown() override {
        asio::post(loop, [this] {
            server_->stopListening();
            server_.reset();  // closes the connections still open
            loop.stop();
        });
        if (agentThread_.joinable()) agentThread_.join();
    }

    // The reply to one request, asked before the load starts.
    std::string expectedReply(const std::string& request) {
        asio::io_context peerLoop;
        asio::ip::tcp::socket peer(peerLoop);
        peer.connect(endpoint_);
        asio::write(peer, asio::buffer(request));
        std::string reply;
        std::error_code end;
        asio::read(peer, asio::dynamic_buffer(reply), end);
        return reply;
    }

    std::unique_ptr<CDataServer> server_;
    asio::ip::tcp::endpoint endpoint_;
    std::thread agentThread_;
};

TEST_F(RequestLoadTest, TwoHundredPeersBesideFiveHundredIdleConnections) {
    const std::string request = "GET /?get&qvalbinfo HTTP/1.0\r\n\r\n";
    const std::string expected = expectedReply(request);
    ASSERT_NE(expected.find("<qvalbreply type=\"get\" >"), std::string::npos);

    asio::io_context peers;
    std::vector<asio::ip::tcp::socket> idle;
    for (int i = 0; i < 500; ++i) {
        idle.emplace_back(peers);
        idle.back().connect(endpoint_);
    }

    bench::LoadGenerator load(peers, endpoint_, request, expected);
    bench::LoadResult result = load.run(200, 100, 120s);
    EXPECT_EQ(result.correct, 20000u);
    EXPECT_EQ(result.wrong, 0u);
    EXPECT_EQ(result.failed, 0u);

    // The idle connections are still open: the agent has not closed them.
    for (auto& socket : idle) {
        socket.non_blocking(true);
        char byte = 0;
        std::error_code error;
        socket.read_some(asio::buffer(&byte, 1), error);
        EXPECT_EQ(error, asio::error::would_block);
    }
}

}  // namespace
}  // namespace qv
