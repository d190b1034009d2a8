// The qvalbservice program itself: console mode serving a request until
// Ctrl+C, the status reports under a service manager's notify socket, and the
// install and remove commands with a unit directory and a registry of the
// test's own.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "lbagent/config/ServiceKey.h"
#include "support/platform/linux/FileRegistry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// A TCP port that nothing listens on right now.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// One request and its whole reply; empty when nothing answers.
std::string exchange(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string reply;
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

class ServiceProgram : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "units");
        std::ofstream(dir / "sesman.ini") << "[Globals]\n";
    }

    std::vector<std::string> environment(std::vector<std::string> more = {}) {
        more.push_back("QUORVANE_REGISTRY=" + (dir / "registry"));
        more.push_back("QUORVANE_UNIT_DIR=" + (dir / "units"));
        more.push_back("QUORVANE_SYSLOG=" + (dir / "no-syslog"));
        more.push_back("NOTIFY_SOCKET=");
        return more;
    }
    void setPort(int port) { CServiceKey("qvalbService", registry).writeString("port", std::to_string(port)); }
    std::string stored(const std::string& name) {
        std::string text = "<missing>";
        CServiceKey("qvalbService", registry).readString(name, text);
        return text;
    }

    test::TempDir dir;
    platform::FileRegistry registry{dir / "registry"};
};

TEST_F(ServiceProgram, DebugServesRequestsUntilInterrupted) {
    const int port = freePort();
    setPort(port);
    ChildProcess agent({QV_AGENT, "-debug"}, environment());
    ASSERT_TRUE(agent.waitForOutput("Debugging Quorvane Load Balancing Service.\n", 30s)) << agent.output();
    std::string reply;
    for (int i = 0; i < 300 && reply.empty(); ++i) {
        reply = exchange(port, "GET /?get&qvalbinfo HTTP/1.0\r\n\r\n");
        if (reply.empty()) std::this_thread::sleep_for(100ms);  // the speed figure is measured first
    }
    EXPECT_EQ(reply.rfind("<?xml version=\"1.0\" standalone=\"yes\" ?><qvalbreply type=\"get\" >", 0), 0u) << reply;
    EXPECT_NE(reply.find("<port >" + std::to_string(port) + "</port>"), std::string::npos) << reply;
    agent.signal(SIGINT);
    const auto status = agent.wait(30s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(agent.output(), "Debugging Quorvane Load Balancing Service.\nStopping Quorvane Load Balancing Service.\n");
}

TEST_F(ServiceProgram, ReportsItsStatusToTheServiceManager) {
    setPort(freePort());
    const std::string socketPath = dir / "notify";
    const int notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval timeout{30, 0};
    ::setsockopt(notify, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    auto next = [&] {
        char buffer[512];
        const ssize_t n = ::recv(notify, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("<nothing>");
    };

    ChildProcess agent({QV_AGENT}, environment({"NOTIFY_SOCKET=" + socketPath}));
    EXPECT_EQ(next(), "STATUS=Start pending (check point 1)\nEXTEND_TIMEOUT_USEC=3000000");
    EXPECT_EQ(next(), "STATUS=Start pending (check point 2)\nEXTEND_TIMEOUT_USEC=3000000");
    EXPECT_EQ(next(), "READY=1\nSTATUS=Running");
    agent.signal(SIGTERM);
    EXPECT_EQ(next(), "STOPPING=1\nSTATUS=Stop pending (check point 3)");
    EXPECT_EQ(next(), "STATUS=Stopped\nEXIT_STATUS=0");
    const auto status = agent.wait(30s);
    ::close(notify);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST_F(ServiceProgram, InstallRemoveAndTheUsage) {
    ChildProcess install({QV_AGENT, "-install", "-port", "4000", "x", "5"}, environment());
    ASSERT_TRUE(install.wait(30s));
    EXPECT_EQ(install.output(), "Quorvane Load Balancing Service installed.\n");
    EXPECT_EQ(stored("port"), "4000");
    EXPECT_EQ(stored("x"), "<missing>");
    EXPECT_EQ(stored("Description"), "Communicates load information to Quorvane");
    std::ifstream unit(dir.path() / "units/qvalbService.service");
    std::stringstream text;
    text << unit.rdbuf();
    EXPECT_NE(text.str().find("ExecStart=\"" + std::filesystem::canonical(QV_AGENT).string() + "\"\n"), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("Type=notify\n"), std::string::npos);
    EXPECT_NE(text.str().find("Environment=\"QUORVANE_REGISTRY=" + (dir / "registry") + "\"\n"), std::string::npos);

    ChildProcess again({QV_AGENT, "/INSTALL"}, environment());
    ASSERT_TRUE(again.wait(30s));
    EXPECT_EQ(again.output(), "CreateService failed - File exists (0x11)\n");

    ChildProcess remove({QV_AGENT, "-Remove"}, environment());
    ASSERT_TRUE(remove.wait(30s));
    EXPECT_EQ(remove.output(), "Quorvane Load Balancing Service removed.\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "units/qvalbService.service"));
    EXPECT_EQ(stored("port"), "4000");  // the settings stay

    ChildProcess bogus({QV_AGENT, "-bogus"}, environment());
    const auto status = bogus.wait(30s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(bogus.output().rfind("qvalbserv -install          to install the service\n", 0), 0u);
    EXPECT_NE(bogus.output().find("This may take several seconds.  Please wait.\n"), std::string::npos);
}

}  // namespace
}  // namespace qv
