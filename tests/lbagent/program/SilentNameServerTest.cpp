// qvalbservice -debug in a mount namespace of its own, whose resolv.conf
// names a name server on 127.0.53.x that never answers: every name that is
// not in the hosts file then takes the system's lookup its full time-outs.
// One peer's 200 notifiers to such names do not hold up another peer's
// localhost notifier. Needs root (a mount namespace, a bind mount, port 53)
// and the Linux program; skipped otherwise.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/lbagent/program/AgentProgram.h"
#include "tests/support/LoopbackPort.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Clock;

// A UDP socket on port 53 of one of a few addresses of 127.0.53.0/24 that
// never reads what it is sent; address is set to the one it got.
platform::UniqueFd silentNameServer(std::string& address) {
    for (int host = 1; host < 16; ++host) {
        platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        address = "127.0.53." + std::to_string(host);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        if (fd && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) return fd;
    }
    return {};
}

// The first datagram that arrives on fd by deadline; nothing when none does.
std::optional<std::string> firstDatagram(int fd, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(std::max(left, 0ms).count())) != 1) return std::nullopt;
    char packet[2048];
    const ssize_t n = ::recv(fd, packet, sizeof packet, 0);
    if (n <= 0) return std::nullopt;
    return std::string(packet, static_cast<std::size_t>(n));
}

std::string create(int id, const std::string& host, int port) {
    return "<qvalbreq type=\"create\"><replyfreq>3000</replyfreq><percentchange>5</percentchange>"
           "<samplerate>3000</samplerate><windowsize>1</windowsize><host>" +
           host + "</host><port>" + std::to_string(port) + "</port><id>" + std::to_string(id) + "</id></qvalbreq>";
}

using SilentNameServer = test::AgentProgram;

TEST_F(SilentNameServer, ALocalhostNotifierSendsBesideTwoHundredNamesThatHang) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a mount namespace and port 53";
    const char* command = std::getenv("QV_AGENT_COMMAND");
    if (command && *command) GTEST_SKIP() << "the Linux program only";
    const pid_t probe = test::spawnToFiles({"unshare", "-m", "true"}, dir / "probe.out", dir / "probe.err");
    const auto probed = probe > 0 ? test::waitUntil(probe, Clock::now() + 30s) : std::nullopt;
    if (!probed || !WIFEXITED(*probed) || WEXITSTATUS(*probed) != 0) GTEST_SKIP() << "no mount namespace here";
    std::string nameServer;
    const platform::UniqueFd silent = silentNameServer(nameServer);
    if (!silent) GTEST_SKIP() << "no free port 53 on 127.0.53.0/24";
    std::ofstream(dir / "resolv.conf") << "nameserver " << nameServer << "\n";

    const int port = test::freeLoopbackPort();
    int deadPort = 0;
    int localPort = 0;
    int literalPort = 0;
    const platform::UniqueFd dead = test::boundLoopbackSocket(SOCK_DGRAM, deadPort);
    const platform::UniqueFd local = test::boundLoopbackSocket(SOCK_DGRAM, localPort);
    const platform::UniqueFd literal = test::boundLoopbackSocket(SOCK_DGRAM, literalPort);
    ASSERT_TRUE(install({"-port", std::to_string(port), "-allow", "127.0.0.0/8"}));
    startAgent({"unshare", "-m", "sh", "-c", "mount --bind \"$1\" /etc/resolv.conf && shift && exec \"$@\"", "sh",
                dir / "resolv.conf"});
    ASSERT_TRUE(answers(port));

    for (int id = 1; id <= 200; ++id) {
        const std::string reply =
            test::exchange(port, create(id, "dead" + std::to_string(id) + ".example", deadPort), "127.0.0.2");
        ASSERT_NE(reply.find("type=\"create\""), std::string::npos) << id << ": " << reply;
    }
    // The literal's first packet marks the first tick after both creates.
    ASSERT_NE(test::exchange(port, create(1000, "localhost", localPort)).find("type=\"create\""), std::string::npos);
    ASSERT_NE(test::exchange(port, create(1001, "127.0.0.1", literalPort)).find("type=\"create\""), std::string::npos);
    ASSERT_TRUE(firstDatagram(literal.get(), Clock::now() + 30s)) << "no packet from the literal address's notifier";
    const auto packet = firstDatagram(local.get(), Clock::now() + 3s);
    ASSERT_TRUE(packet) << "no packet from the localhost notifier within 3 s of its first tick";
    EXPECT_NE(packet->find("<id >1000</id>"), std::string::npos) << *packet;
    EXPECT_FALSE(firstDatagram(dead.get(), Clock::now())) << "a name the server never answered was sent to";

    const auto status = stopAgent();
    ASSERT_TRUE(status.has_value()) << "no end within 30 s of Ctrl+C, lookups hung";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
}  // namespace qv
