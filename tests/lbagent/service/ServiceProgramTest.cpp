// The qvalbservice program itself: console mode serving a request until
// Ctrl+C, the status reports under a service manager's notify socket, and the
// install and remove commands with a unit directory and a registry of the
// test's own.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "lbagent/config/ServiceKey.h"
#include "support/platform/linux/FileRegistry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Clock;
using test::drain;
using test::spawn;
using test::waitUntil;

// Runs the program to its end (killed after 30 s); its wait status and output.
struct Finished {
    std::optional<int> status;
    std::string output;
};
Finished runToEnd(std::vector<std::string> arguments) {
    const test::Process process = spawn(std::move(arguments), true);
    Finished run;
    run.status = waitUntil(process.pid, Clock::now() + 30s);
    run.output = drain(process.output);
    return run;
}

bool exitedWithZero(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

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
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

class ServiceProgram : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "units");
        ::setenv("QUORVANE_REGISTRY", (dir / "registry").c_str(), 1);
        ::setenv("QUORVANE_UNIT_DIR", (dir / "units").c_str(), 1);
        ::setenv("QUORVANE_SYSLOG", (dir / "no-syslog").c_str(), 1);
        ::setenv("QUORVANE_JOURNAL_SOCKET", (dir / "no-journal").c_str(), 1);
        ::unsetenv("NOTIFY_SOCKET");
    }
    void TearDown() override {
        for (const char* name :
             {"QUORVANE_REGISTRY", "QUORVANE_UNIT_DIR", "QUORVANE_SYSLOG", "QUORVANE_JOURNAL_SOCKET", "NOTIFY_SOCKET"})
            ::unsetenv(name);
    }
    void setPort(int port) { CServiceKey("qvalbService", registry).writeString("port", std::to_string(port)); }
    std::string stored(const std::string& name) {
        return CServiceKey("qvalbService", registry).readString(name).value_or("<missing>");
    }

    test::TempDir dir;
    platform::FileRegistry registry{dir / "registry"};
};

TEST_F(ServiceProgram, DebugServesRequestsUntilInterrupted) {
    const int port = freePort();
    setPort(port);
    const test::Process agent = spawn({QV_AGENT, "-debug"}, true);
    ASSERT_GT(agent.pid, 0);
    std::string reply;
    const bool answered = test::eventually(
        [&] {
            reply = exchange(port, "GET /?get&qvalbinfo HTTP/1.0\r\n\r\n");
            return !reply.empty();
        },
        Clock::now() + 30s);
    EXPECT_TRUE(answered);
    EXPECT_EQ(reply.rfind("<?xml version=\"1.0\" standalone=\"yes\" ?><qvalbreply type=\"get\" >", 0), 0u) << reply;
    EXPECT_NE(reply.find("<port >" + std::to_string(port) + "</port>"), std::string::npos) << reply;
    ::kill(agent.pid, SIGINT);
    const auto status = waitUntil(agent.pid, Clock::now() + 30s);
    EXPECT_TRUE(exitedWithZero(status));
    EXPECT_EQ(drain(agent.output),
              "Debugging Quorvane Load Balancing Service.\nStopping Quorvane Load Balancing Service.\n");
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

    ::setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
    const test::Process agent = spawn({QV_AGENT}, false);
    ASSERT_GT(agent.pid, 0);
    EXPECT_EQ(next(), "STATUS=Start pending (check point 1)\nEXTEND_TIMEOUT_USEC=3000000");
    EXPECT_EQ(next(), "STATUS=Start pending (check point 2)\nEXTEND_TIMEOUT_USEC=3000000");
    EXPECT_EQ(next(), "READY=1\nSTATUS=Running");
    ::kill(agent.pid, SIGTERM);
    EXPECT_EQ(next(), "STOPPING=1\nSTATUS=Stop pending (check point 3)");
    EXPECT_EQ(next(), "STATUS=Stopped\nEXIT_STATUS=0");
    EXPECT_TRUE(exitedWithZero(waitUntil(agent.pid, Clock::now() + 30s)));
    ::close(notify);
}

TEST_F(ServiceProgram, InstallRemoveAndTheUsage) {
    const Finished install = runToEnd({QV_AGENT, "-install", "-port", "4000", "x", "5"});
    EXPECT_EQ(install.output, "Quorvane Load Balancing Service installed.\n");
    EXPECT_EQ(stored("port"), "4000");
    EXPECT_EQ(stored("x"), "<missing>");
    EXPECT_EQ(stored("Description"), "Communicates load information to Quorvane");
    const std::string unit = test::readFile(dir / "units/qvalbService.service");
    EXPECT_NE(unit.find("ExecStart=\"" + std::filesystem::canonical(QV_AGENT).string() + "\"\n"), std::string::npos)
        << unit;
    EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
    EXPECT_NE(unit.find("Environment=\"QUORVANE_REGISTRY=" + (dir / "registry") + "\"\n"), std::string::npos);

    EXPECT_EQ(runToEnd({QV_AGENT, "/INSTALL"}).output, "CreateService failed - File exists (0x11)\n");

    EXPECT_EQ(runToEnd({QV_AGENT, "-Remove"}).output, "Quorvane Load Balancing Service removed.\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "units/qvalbService.service"));
    EXPECT_EQ(stored("port"), "4000");  // the settings stay

    const Finished bogus = runToEnd({QV_AGENT, "-bogus"});
    EXPECT_TRUE(exitedWithZero(bogus.status));
    EXPECT_EQ(bogus.output.rfind("qvalbserv -install          to install the service\n", 0), 0u);
    EXPECT_NE(bogus.output.find("This may take several seconds.  Please wait.\n"), std::string::npos);
}

}  // namespace
}  // namespace qv
