// xrdp's channel library against sockets in xrdp's socket folder, with two
// real users: the agent runs as one, and another (nobody) has made the
// display's sockets first. The folder is a tmpfs of a private mount namespace,
// so the machine's own is left alone. The sockets are where the installed
// library looks: all in the socket folder (xrdp 0.9) or in a folder of the
// user's in it (xrdp 0.10). Needs root (for the users and the namespace) and
// the library; skipped with a message elsewhere.

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <link.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "driveagent/QVDMP.h"
#include "driveagent/channel/ServerChannel.h"
#include "driveagent/platform/linux/ChansrvPresence.h"
#include "driveagent/platform/linux/XrdpChannel.h"
#include "driveagent/protocol/QVDMServer.h"
#include "support/text/Utf.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv::dm::platform::linux_ {
namespace {

constexpr std::uint32_t display = 5437;
std::string folder;  // of the display's sockets, set for each test

// Whether the installed channel library looks in a folder of each user
// (xrdp 0.10: "/run/xrdp/sockdir/%d/xrdpapi_%d", uid and display).
bool libraryUsesUserFolders() {
    void* library = ::dlopen("libxrdpapi.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) library = ::dlopen("/usr/lib/x86_64-linux-gnu/xrdp/libxrdpapi.so.0", RTLD_LAZY);
    link_map* map = nullptr;
    std::string path;
    if (library != nullptr && ::dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) path = map->l_name;
    if (library != nullptr) ::dlclose(library);
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return bytes.find("/%d/xrdpapi_%d") != std::string::npos;
}

// A child process that runs body as the user and exits with its result.
pid_t spawnAs(const passwd& user, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user.pw_gid, user.pw_gid, user.pw_gid) != 0 ||
        ::setresuid(user.pw_uid, user.pw_uid, user.pw_uid) != 0)
        ::_exit(120);
    ::_exit(body());
}

int exitCodeOf(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int listenAt(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) return -1;
    return fd;
}

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? fd : -1;
}

// What stands in for xrdp's channel server: both sockets of the display, the
// channel server's with a client attached. Each connection to the library's
// socket has its open request (its length in 4 bytes, then the rest)
// accepted with 4 zero bytes, gets the reply bytes, then nothing. Runs until
// stop is readable.
int serveDisplay(int stop, int ready, const std::string& reply) {
    const int api = listenAt(xrdpApiSocketPath(folder, display));
    const int chansrv = listenAt(chansrvSocketPath(folder, display));
    if (api < 0 || chansrv < 0) return 121;
    const int client = connectTo(chansrvSocketPath(folder, display));
    const int attached = ::accept(chansrv, nullptr, nullptr);
    if (client < 0 || attached < 0 || ::write(ready, "r", 1) != 1) return 122;
    int connections = 0;
    for (;;) {
        pollfd watch[] = {{stop, POLLIN, 0}, {api, POLLIN, 0}};
        if (::poll(watch, 2, -1) < 0) return 123;
        if (watch[0].revents != 0) return connections;
        const int channel = ::accept(api, nullptr, nullptr);
        ++connections;
        std::uint8_t request[256];
        pollfd readable{channel, POLLIN, 0};
        if (::poll(&readable, 1, 2000) != 1 || ::recv(channel, request, 4, MSG_WAITALL) != 4) continue;
        const std::uint32_t length = request[0] | request[1] << 8 | request[2] << 16 | std::uint32_t(request[3]) << 24;
        if (length < 4 || length > sizeof request ||
            ::recv(channel, request + 4, length - 4, MSG_WAITALL) != static_cast<ssize_t>(length - 4))
            continue;
        const std::string accepted = std::string(4, '\0') + reply;
        static_cast<void>(::send(channel, accepted.data(), accepted.size(), MSG_NOSIGNAL));
    }
}

struct Display {
    pid_t pid = -1;
    int stop = -1;

    // Starts the stand-in as the user and waits until it serves.
    void start(const passwd& user, const std::string& reply = {}) {
        int stopPipe[2], readyPipe[2];
        ASSERT_EQ(::pipe(stopPipe), 0);
        ASSERT_EQ(::pipe(readyPipe), 0);
        pid = spawnAs(user, [&] {
            ::close(stopPipe[1]);
            return serveDisplay(stopPipe[0], readyPipe[1], reply);
        });
        ::close(stopPipe[0]);
        ::close(readyPipe[1]);
        stop = stopPipe[1];
        char byte;
        ASSERT_EQ(::read(readyPipe[0], &byte, 1), 1) << "the sockets could not be made";
        ::close(readyPipe[0]);
    }
    // Ends it: the number of channel connections it took.
    int finish() {
        ::close(stop);
        const int result = exitCodeOf(pid);
        ::unlink(xrdpApiSocketPath(folder, display).c_str());
        ::unlink(chansrvSocketPath(folder, display).c_str());
        return result;
    }
};

struct XrdpChannelPeerTest : ::testing::Test {
    passwd agentUser{};
    passwd squatter{};
    std::string agentName, squatterName;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: two users and a private mount namespace";
        if (!XrdpChannel::isAvailable()) GTEST_SKIP() << "xrdp's channel library is not installed (package xrdp)";
        // The agent's user: a real account other than root and nobody.
        // getpwnam answers in one static buffer: each is copied at once.
        const passwd* agent = ::getpwnam("daemon");
        if (agent == nullptr) GTEST_SKIP() << "the user daemon is needed";
        agentUser = *agent;
        agentName = agent->pw_name;
        const passwd* other = ::getpwnam("nobody");
        if (other == nullptr) GTEST_SKIP() << "the user nobody is needed";
        squatter = *other;
        squatterName = other->pw_name;
        agentUser.pw_name = agentName.data();
        squatter.pw_name = squatterName.data();
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
        ASSERT_EQ(::mkdir("/run/xrdp", 0755), 0);
        const std::string root(xrdpSocketRoot);
        ASSERT_EQ(::mkdir(root.c_str(), 0), 0);
        ASSERT_EQ(::chmod(root.c_str(), 01777), 0);  // as xrdp 0.9 makes it: everyone may add sockets
        folder = root;
        if (libraryUsesUserFolders()) {
            // xrdp 0.10 makes it the user's, group root, 2750; here everyone
            // may add sockets too, so that the squatters' cases play in it.
            folder = root + '/' + std::to_string(agentUser.pw_uid);
            ASSERT_EQ(::mkdir(folder.c_str(), 0), 0);
            ASSERT_EQ(::chown(folder.c_str(), agentUser.pw_uid, 0), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
        }
        ::setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    }

    // Opens the channel as the agent's user: the open's error (0 when it
    // worked) as the exit code; the traces and events go to the pipe.
    int openAsAgent(std::string& report) {
        int out[2];
        if (::pipe(out) != 0) return -1;
        const pid_t pid = spawnAs(agentUser, [&] {
            ::close(out[0]);
            qv::test::TraceCapture<char16_t> capture(Error);
            XrdpChannel channel(display);
            const auto opened = channel.open("QVDMP");
            std::string text;
            for (const auto& line : capture.sink.lines) text += toUtf8(line) + '\n';
            for (const auto& event : capture.events.events) {
                text += "event " + std::to_string(event.id);
                for (const auto& s : event.strings) text += " [" + toUtf8(s) + "]";
                text += '\n';
            }
            if (::write(out[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 124;
            return opened ? 0 : opened.error();
        });
        ::close(out[1]);
        char buffer[4096];
        for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
        ::close(out[0]);
        return exitCodeOf(pid);
    }
};

TEST_F(XrdpChannelPeerTest, OnlySocketsOfTheSessionsUserAreTrusted) {
    const std::string api = xrdpApiSocketPath(folder, display);
    const std::string refusedEvent = "event " + std::to_string(events::channelSocketRefused);
    struct Case {
        const char* name;
        std::function<void(Display&)> arrange;
        int error;             // of the open
        std::string reported;  // in the traces, with the event [refused] [owner]
        int connections;       // that reached the stand-in
        std::string refused;   // the path refused; the library's socket when empty
    };
    std::vector<Case> cases = {
        {"both sockets made by another user",
         [&](Display& d) { d.start(squatter); },
         EACCES,
         "belongs to nobody instead of this session's user",
         0,
         {}},
        {"sockets handed to the agent's user, served by another",
         [&](Display& d) {
             d.start(squatter);
             ASSERT_EQ(::lchown(api.c_str(), agentUser.pw_uid, agentUser.pw_gid), 0);
             ASSERT_EQ(::lchown(chansrvSocketPath(folder, display).c_str(), agentUser.pw_uid, agentUser.pw_gid), 0);
         },
         EACCES,
         "is served by a process of nobody instead of this session's user",
         1,
         {}},
        {"the library's socket a link made by another user",
         [&](Display& d) {
             d.start(agentUser);
             ASSERT_EQ(::rename(api.c_str(), (api + ".real").c_str()), 0);
             const pid_t link = spawnAs(squatter, [&] { return ::symlink((api + ".real").c_str(), api.c_str()); });
             ASSERT_EQ(exitCodeOf(link), 0);
         },
         EACCES,
         "is not a socket and belongs to nobody",
         0,
         {}},
        {"the session's own sockets", [&](Display& d) { d.start(agentUser); }, 0, "", 1, {}},
    };
    if (folder != xrdpSocketRoot)
        cases.push_back({"the user's socket folder made by another user",
                         [&](Display& d) {
                             d.start(agentUser);
                             ASSERT_EQ(::lchown(folder.c_str(), squatter.pw_uid, squatter.pw_gid), 0);
                         },
                         EACCES, "belongs to nobody instead of this session's user", 0, folder});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Display stand;
        c.arrange(stand);
        std::string report;
        EXPECT_EQ(openAsAgent(report), c.error) << report;
        if (c.reported.empty()) {
            EXPECT_EQ(report, "");
        } else {
            EXPECT_NE(report.find(c.reported), std::string::npos) << report;
            const std::string refused = c.refused.empty() ? api : c.refused;
            EXPECT_NE(report.find(refusedEvent + " [" + refused + "] [nobody]"), std::string::npos) << report;
        }
        ::unlink((api + ".real").c_str());
        if (folder != xrdpSocketRoot) {
            EXPECT_EQ(::lchown(folder.c_str(), agentUser.pw_uid, 0), 0);
        }
        EXPECT_EQ(stand.finish(), c.connections);
    }
}

// A client that sends the first bytes of a frame and then nothing, through
// the library: the agent gives the frame up at its deadline, resets the
// channel as a disconnect and hardly uses the processor meanwhile.
TEST_F(XrdpChannelPeerTest, AStalledFrameIsGivenUpAtItsDeadlineWithoutSpinning) {
    // The init reply, then 12 bytes of a 100-byte AddDevice.
    const std::string reply(
        "\x01\x00"
        "\x00\x64\x00\x00\x00\x07\x00\x00\x00\x05\x00\x41",
        14);
    Display stand;
    stand.start(agentUser, reply);
    char runtime[] = "/run/qvchannel.XXXXXX";
    ASSERT_NE(::mkdtemp(runtime), nullptr);
    ASSERT_EQ(::chown(runtime, agentUser.pw_uid, agentUser.pw_gid), 0);
    constexpr int deadlineMs = 3000;
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t agent = spawnAs(agentUser, [&] {
        ::close(out[0]);
        ::setenv("XDG_RUNTIME_DIR", runtime, 1);
        qv::test::TraceCapture<char16_t> capture(Error);
        auto platform = systemChannelPlatform();
        platform.frameDeadlineMs = deadlineMs;
        QVDMServer server(std::make_unique<ServerChannel>(std::move(platform)));
        if (!server.createChannel() || !server.initialiseChannel()) return 10;
        const auto started = std::chrono::steady_clock::now();
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        const std::u16string givenUp =
            u"A frame was not complete 3000 ms after it began: the 12 bytes received of it are dropped and the "
            u"channel is reset";
        const auto reached = [&] {
            for (const auto& line : capture.sink.lines)
                if (line == givenUp) return true;
            return false;
        };
        while (!reached() && std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) server.process();
        ::getrusage(RUSAGE_SELF, &after);
        server.process();  // the disconnect
        server.process();  // the channel opened again
        const auto cpuUs = [](const rusage& r) {
            return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1'000'000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
        };
        const long wallMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        const std::string text = std::to_string(reached()) + ' ' + std::to_string(wallMs) + ' ' +
                                 std::to_string((cpuUs(after) - cpuUs(before)) / 1000) + '\n';
        return ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
    });
    ::close(out[1]);
    std::string report;
    char buffer[256];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
    ::close(out[0]);
    EXPECT_EQ(exitCodeOf(agent), 0);
    int reached = 0;
    long wallMs = 0, cpuMs = 0;
    ASSERT_EQ(std::sscanf(report.c_str(), "%d %ld %ld", &reached, &wallMs, &cpuMs), 3) << report;
    EXPECT_EQ(reached, 1) << "the partial frame was never given up";
    EXPECT_GE(wallMs, deadlineMs - 200);
    EXPECT_LT(wallMs, deadlineMs + 10'000);  // a generous bound: the machine may be busy
    EXPECT_LT(cpuMs * 100, wallMs) << cpuMs << " ms of processor time in " << wallMs << " ms";
    std::printf("partial frame given up after %ld ms, %ld ms of processor time meanwhile\n", wallMs, cpuMs);
    EXPECT_GE(stand.finish(), 2);  // the channel was opened again after the reset
}

}  // namespace
}  // namespace qv::dm::platform::linux_
