#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "lbagent/listener/RequestListener.h"
#include "lbagent/stats/StatTable.h"
#include "support/format/Format.h"
#include "tests/lbagent/fakes/ListeningAgent.h"
#include "tests/lbagent/fakes/UdpSink.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

const std::string decl(CXmlDocument::declaration);
const std::string bareGet = decl + "<qvalbreply ></qvalbreply>";

class RequestListenerTest : public ::testing::Test, public test::ListeningAgent {
protected:
    // Runs the loop for a while, for what happens without a peer's doing.
    void runFor(std::chrono::milliseconds time) {
        loop.restart();
        loop.run_for(time);
    }

    // Runs the loop until the agent has closed every connection (or 2 s).
    void settle() {
        loop.restart();
        const auto end = std::chrono::steady_clock::now() + 2s;
        while (server->openConnections() > 0 && std::chrono::steady_clock::now() < end) loop.run_one_for(10ms);
    }

    std::vector<std::uint32_t> eventIds(const test::TraceCapture<char>& capture) {
        std::vector<std::uint32_t> ids;
        for (const auto& event : capture.events.events) ids.push_back(event.id);
        return ids;
    }

    long countLines(const test::TraceCapture<char>& capture, const std::string& line) {
        return std::count(capture.sink.lines.begin(), capture.sink.lines.end(), line);
    }
};

TEST_F(RequestListenerTest, StartAndStop) {
    setString("windowsize", "2");
    setString("samplerate", "6000");
    test::TraceCapture<char> capture(Information);
    CDataServer& agent = listen();
    ASSERT_TRUE(agent.isListening());
    EXPECT_GT(port(), 0);
    agent.stopListening();  // listen() started only the listener
    agent.start();
    EXPECT_TRUE(agent.isTicking());
    const int live = port();
    EXPECT_EQ(ask("<qvalbreq type=\"get\"></qvalbreq>"), bareGet);

    agent.stop();
    EXPECT_FALSE(agent.isTicking());
    EXPECT_FALSE(agent.isListening());
    EXPECT_FALSE(test::LoopbackClient(loop, live).connect());

    ASSERT_EQ(capture.events.events.size(), 4u);
    EXPECT_EQ(eventIds(capture), (std::vector<std::uint32_t>{0x64, 0x65, 0x64, 0x65}));
    EXPECT_EQ(capture.events.events[0].strings, (std::vector<std::string>{"0, 2, 6000"}));
    EXPECT_EQ(capture.events.events[1].strings, (std::vector<std::string>{"0, 2, 6000 "}));
    EXPECT_EQ(capture.events.events[0].level, Information);
    const std::vector<std::string> start{"Service stated 0 2 6000", "Listening"};
    EXPECT_TRUE(std::search(capture.sink.lines.begin(), capture.sink.lines.end(), start.begin(), start.end()) !=
                capture.sink.lines.end());
    EXPECT_EQ(capture.sink.lines.back(), "Stopped");
}

TEST_F(RequestListenerTest, PortHeldByAnotherSocket) {
    asio::ip::tcp::acceptor holder(loop, {asio::ip::make_address_v4("127.0.0.1"), 0});
    const int held = holder.local_endpoint().port();
    setString("port", std::to_string(held));
    CDataServer agent("qvalbService", platform);
    agent.setListenAddress(asio::ip::make_address_v4("127.0.0.1"));
    EXPECT_FALSE(agent.isPortAvailable(held));
    test::TraceCapture<char> capture(Information);
    agent.start();
    EXPECT_FALSE(agent.isListening());
    EXPECT_TRUE(agent.isTicking());  // the agent goes on without its listener
    EXPECT_EQ(eventIds(capture), (std::vector<std::uint32_t>{0x68, 0x69}));
    EXPECT_EQ(capture.events.events[0].strings, (std::vector<std::string>{std::to_string(held)}));
    EXPECT_EQ(capture.events.events[1].strings, (std::vector<std::string>{std::to_string(held)}));
    EXPECT_EQ(capture.events.events[0].level, Error);
    EXPECT_EQ(capture.sink.lines.at(0),
              format("Error Creating socket on port %d. %ld \n", held, static_cast<long>(EADDRINUSE)));
    EXPECT_EQ(capture.sink.lines.at(1), format("Error Listen %ld \n", static_cast<long>(EBADF)));
    agent.stop();
}

TEST_F(RequestListenerTest, ChangePortToAFreePort) {
    test::UdpSink sink(loop);
    CDataServer& agent = listen();
    ASSERT_TRUE(agent.createNotifier(sink.notifier(1, StatBogo)));
    const int oldPort = port();
    int newPort = 0;
    {
        asio::ip::tcp::acceptor probe(loop, {asio::ip::make_address_v4("127.0.0.1"), 0});
        newPort = probe.local_endpoint().port();
    }
    EXPECT_TRUE(agent.isPortAvailable(newPort));
    agent.changePort(newPort);
    EXPECT_EQ(port(), newPort);
    EXPECT_EQ(agent.getPort(), newPort);
    EXPECT_EQ(stored("port"), "0");  // the admin that asks for the move stores the port
    EXPECT_EQ(agent.notifierCount(), 0u);
    EXPECT_FALSE(test::LoopbackClient(loop, oldPort).connect());
    EXPECT_EQ(ask("<qvalbreq type=\"get\"></qvalbreq>"), bareGet);
}

TEST_F(RequestListenerTest, RequestFraming) {
    listen();
    test::TraceCapture<char> capture(Information);

    // 1000 bytes that are all there at the first notification: one request.
    std::string padded = "<!--" + std::string(1000 - 4 - 3 - 40, '-') + "-->" + "<qvalbreq type=\"get\"></qvalbreq>";
    padded.insert(padded.size() - 11, std::string(1000 - padded.size(), ' '));
    ASSERT_EQ(padded.size(), 1000u);
    EXPECT_EQ(ask(padded), bareGet);
    EXPECT_EQ(countLines(capture, "RECEIVE " + padded.substr(0, logTextBound) + "..."), 1);  // the trace is bounded

    // Two pieces: the first is answered; the second reaches a closed connection.
    test::LoopbackClient pieces(loop, port());
    ASSERT_TRUE(pieces.connect());
    pieces.send("GET /?get");
    EXPECT_EQ(pieces.receive(), bareGet);

    // A peer that closes its sending side after the request is answered.
    test::LoopbackClient halfClosed(loop, port());
    ASSERT_TRUE(halfClosed.connect());
    halfClosed.send("GET /?get&qvalbinfo");
    halfClosed.closeSending();
    const auto reply = halfClosed.receive();
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find("<qvalbreply type=\"get\" >"), std::string::npos);

    // A peer that closes without sending gets nothing and its connection goes.
    test::LoopbackClient silent(loop, port());
    ASSERT_TRUE(silent.connect());
    silent.closeSending();
    EXPECT_EQ(silent.receive(), "");
    settle();
    EXPECT_EQ(countLines(capture, "Close"), 1);
    EXPECT_EQ(server->openConnections(), 0u);
    EXPECT_EQ(countLines(capture, "Accept"), 4);
}

TEST_F(RequestListenerTest, OversizedRequestIsCutAtTheBound) {
    listen();
    // The first 64 KiB hold a get query whose parameter never ends; the rest is
    // never stored, and the peer still receives its whole reply.
    test::LoopbackClient client(loop, port());
    ASSERT_TRUE(client.connect());
    std::string request = "GET /?get&qvalbinfo" + std::string(CDataServer::maxRequestSize + 40000, 'x');
    client.send(request);
    client.closeSending();
    EXPECT_EQ(client.receive(), bareGet);
    settle();
    EXPECT_EQ(server->openConnections(), 0u);
}

// A reply larger than the socket takes at once goes out in pieces as a slow
// peer makes room, whole and in order, and the connection then closes.
TEST_F(RequestListenerTest, ALargeReplyReachesASlowReaderWhole) {
    test::UdpSink sink(loop);
    CDataServer& agent = listen();
    for (std::int16_t id = 1; id <= 200; ++id) ASSERT_TRUE(agent.createNotifier(sink.notifier(id, StatBogo)));
    const std::string request = "GET /?get&qvalbinfo";
    const auto expected = ask(request);
    ASSERT_TRUE(expected);
    ASSERT_GT(expected->size(), 20'000u);

    // The request port's connections, with a send buffer far smaller than the reply.
    const CRequestSocket::Limits limits{10s, 10s, CDataServer::maxRequestSize};
    auto listener = std::make_shared<RequestListener>(
        loop,
        [&](RequestListener& self, AcceptedSocket socket, const asio::ip::address& peer) {
            const int size = 4096;
            ::setsockopt(socket.nativeHandle(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            return std::make_shared<CRequestSocket>(agent, self, std::move(socket), peer, limits);
        },
        RequestListener::Caps{4, 4}, RequestListener::FirstSpeaker::Peer);
    listener->setAddress(asio::ip::make_address_v4("127.0.0.1"));
    ASSERT_FALSE(listener->create(0));
    ASSERT_FALSE(listener->listen());

    test::LoopbackClient slow(loop, listener->port());
    slow.socket().open(asio::ip::tcp::v4());
    slow.socket().set_option(asio::socket_base::receive_buffer_size(2048));
    ASSERT_TRUE(slow.connect());
    slow.send(request);
    runFor(200ms);  // the connection fills what the socket takes and waits
    EXPECT_EQ(listener->connectionCount(), 1u);
    EXPECT_EQ(slow.receive(), expected);
    runFor(50ms);
    EXPECT_EQ(listener->connectionCount(), 0u);
    listener->shutdown();
}

TEST_F(RequestListenerTest, SilentConnectionsAreClosedAtTheFirstByteDeadline) {
    struct Case {
        const char* idle;
        const char* firstByte;
        std::chrono::milliseconds closedAfter;
    };
    // The first-byte deadline never comes later than the idle time-out. It
    // counts from the connect, however long the system held the connection back.
    for (const Case c : {Case{"1", nullptr, 1s}, Case{"30", "1", 1s}, Case{"30", "2", 2s}}) {
        setString("idletimeout", c.idle);
        if (c.firstByte) setString("firstbytetimeout", c.firstByte);
        CDataServer& agent = listen();
        test::LoopbackClient idle(loop, port());
        ASSERT_TRUE(idle.connect());
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(idle.receive(5s), "");  // closed by the agent, without a reply
        const auto took = std::chrono::steady_clock::now() - begin;
        EXPECT_GE(took, c.closedAfter - 100ms) << c.idle;
        EXPECT_LT(took, c.closedAfter + 900ms) << c.idle;
        EXPECT_EQ(agent.openConnections(), 0u);
    }
}

TEST_F(RequestListenerTest, LimitSettings) {
    struct Case {
        const char* text;
        std::chrono::seconds idle;
        std::size_t perAddress;
    };
    for (const Case c :
         {Case{"", 30s, 64}, Case{"0", 30s, 64}, Case{"-5", 30s, 64}, Case{"abc", 30s, 64}, Case{"7", 7s, 7}}) {
        setString("idletimeout", c.text);
        setString("maxperaddress", c.text);
        const CDataServer agent("qvalbService", platform);
        EXPECT_EQ(agent.limits().idleTimeout, c.idle) << c.text;
        EXPECT_EQ(agent.limits().maxPerAddress, c.perAddress) << c.text;
    }
    test::AgentFixture fresh;
    const CDataServer agent("qvalbService", fresh.platform);
    EXPECT_EQ(agent.limits().idleTimeout, AgentLimits::defaultIdleTimeout);
    EXPECT_EQ(agent.limits().firstByteTimeout, AgentLimits::defaultFirstByteTimeout);
    EXPECT_EQ(agent.connectionCap(), AgentLimits::defaultMaxConnections);
    for (const char* name : {"idletimeout", "firstbytetimeout", "maxconnections", "maxperaddress"})
        EXPECT_EQ(fresh.stored(name), "<missing>") << name;  // the defaults are not written back

    // The cap stays below the descriptor limit, less the descriptors kept in reserve.
    fresh.platform.descriptorLimit = 1024;
    EXPECT_EQ(CDataServer("qvalbService", fresh.platform).connectionCap(), 1024 - CDataServer::reservedDescriptors);
}

// A silent connection from a loopback address of its own choosing, on a loop of its own.
class SilentPeer {
public:
    SilentPeer(asio::io_context& loop, const char* from, int port) : socket_(loop) {
        socket_.open(asio::ip::tcp::v4());
        socket_.bind({asio::ip::make_address_v4(from), 0});
        socket_.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)});
    }
    // Whether the agent has closed the connection (a read sees its end at once).
    bool closedByAgent() {
        socket_.non_blocking(true);
        char byte;
        std::error_code error;
        socket_.read_some(asio::buffer(&byte, 1), error);
        return error != asio::error::would_block;
    }

private:
    asio::ip::tcp::socket socket_;
};

TEST_F(RequestListenerTest, PeersOverTheirCapAreClosedAtOnce) {
    setString("maxconnections", "3");
    setString("maxperaddress", "2");
    listen();
    // A silent peer's connection reaches the agent once the system's hold
    // (a second on Linux) is over, in no set order.
    const auto handedOver = 300ms + 1s;
    asio::io_context peers;
    // One address takes its two connections; its third is closed at once.
    std::vector<std::unique_ptr<SilentPeer>> held;
    for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<SilentPeer>(peers, "127.0.0.2", port()));
    runFor(handedOver);
    EXPECT_EQ(server->openConnections(), 2u);
    EXPECT_EQ(std::count_if(held.begin(), held.end(), [](const auto& peer) { return peer->closedByAgent(); }), 1);
    EXPECT_EQ(ask("GET /?get"), bareGet);  // another address is still served

    // All three places taken: a request from anywhere is closed unanswered.
    held.push_back(std::make_unique<SilentPeer>(peers, "127.0.0.3", port()));
    runFor(handedOver);
    EXPECT_EQ(server->openConnections(), 3u);
    EXPECT_EQ(ask("GET /?get"), "");

    held.clear();  // the peers go: their places are free again
    settle();
    EXPECT_EQ(ask("GET /?get"), bareGet);
    EXPECT_EQ(server->openConnections(), 0u);
}

// Lowers the descriptor limit so that no new descriptor can be opened, for
// as long as it lives.
class DescriptorShortage {
public:
    DescriptorShortage() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorShortage() { setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorShortage(const DescriptorShortage&) = delete;
    DescriptorShortage& operator=(const DescriptorShortage&) = delete;

private:
    rlimit saved_{};
};

TEST_F(RequestListenerTest, AcceptWaitsWhileDescriptorsRunShort) {
    listen();
    test::TraceCapture<char> capture(Information);
    // One whole exchange first: the undefined-behaviour checker needs a
    // descriptor the first time it meets each class, and gets none later.
    ASSERT_EQ(ask("GET /?get"), bareGet);
    runFor(1ms);
    capture.sink.lines.clear();
    // A peer on a loop of its own, so that the agent's loop does not accept
    // it before descriptors run short: the system completes the connection.
    asio::io_context peerLoop;
    asio::ip::tcp::socket peer(peerLoop);
    peer.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port())});
    asio::write(peer, asio::buffer(std::string("GET /?get")));
    {
        DescriptorShortage shortage;
        runFor(500ms);
    }
    // One attempt per retry delay, not a spinning loop.
    const long attempts = countLines(capture, "Accept");
    EXPECT_GE(attempts, 3);
    EXPECT_LE(attempts, 8);
    EXPECT_EQ(server->openConnections(), 0u);

    runFor(300ms);  // descriptors are back: the peer is accepted and answered
    std::string reply;
    std::error_code end;
    asio::read(peer, asio::dynamic_buffer(reply), end);
    EXPECT_EQ(end, asio::error::eof);
    EXPECT_EQ(reply, bareGet);
}

}  // namespace
}  // namespace qv
