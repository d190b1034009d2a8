// The qvalbservice program itself: console mode serving a request until
// Ctrl+C, the status reports under a service manager's notify socket, and the
// install and remove commands with a unit directory and a registry of the
// test's own.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "lbagent/config/ServiceKey.h"
#include "support/platform/linux/FileRegistry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackPort.h"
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
    // Empty when the wait ended without a status; exitedWithZero counts that as a failure.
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

// WEXITSTATUS has a meaning only after a normal exit, so a program killed by a signal is ruled out
// before its code is read.
bool exitedWithZero(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Port 0 leaves the choice of a port to the system when the address is bound.
sockaddr_in loopback(const char* address, int port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &result.sin_addr);
    result.sin_port = htons(static_cast<std::uint16_t>(port));
    return result;
}

// A connection from a loopback address of the test's choosing; -1 when refused.
int connectFrom(const char* from, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in source = loopback(from, 0);
    const sockaddr_in target = loopback("127.0.0.1", port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request and its whole reply; empty when nothing answers.
std::string askAgent(int port, const std::string& request, const char* from = "127.0.0.1") {
    const int fd = connectFrom(from, port);
    std::string reply;
    if (fd < 0) return reply;
    // The limit holds for each single receive. When it runs out, the reply so far is returned,
    // just as when the agent closes the connection, so an agent that stays silent gives an empty
    // reply.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Without MSG_NOSIGNAL, sending to an agent that has just been killed could raise SIGPIPE and
    // end the test program itself.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

class ServiceProgram : public ::testing::Test {
protected:
    // The programs started by a test inherit these variables, which point registry, unit directory
    // and logs into the temporary folder. The two log paths name nothing that exists, so events do
    // not reach the machine's own logs. NOTIFY_SOCKET is removed because the test program may
    // itself run under a service manager.
    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "units");
        ::setenv("QUORVANE_REGISTRY", (dir / "registry").c_str(), 1);
        ::setenv("QUORVANE_UNIT_DIR", (dir / "units").c_str(), 1);
        ::setenv("QUORVANE_SYSLOG", (dir / "no-syslog").c_str(), 1);
        ::setenv("QUORVANE_JOURNAL_SOCKET", (dir / "no-journal").c_str(), 1);
        ::unsetenv("NOTIFY_SOCKET");
    }
    // The variables belong to the whole process, so they are taken out again before the next test.
    void TearDown() override {
        for (const char* name :
             {"QUORVANE_REGISTRY", "QUORVANE_UNIT_DIR", "QUORVANE_SYSLOG", "QUORVANE_JOURNAL_SOCKET", "NOTIFY_SOCKET"})
            ::unsetenv(name);
    }
    void setPort(int port) { set("port", std::to_string(port)); }
    // Writes straight into the registry folder the agent uses. The tests do this only while no
    // agent is running, so a new value counts from the next start.
    void set(const std::string& name, const std::string& text) {
        CServiceKey("qvalbService", registry).writeString(name, text);
    }
    // Starts the agent in the foreground (under prefix, when given) and waits until it answers.
    test::Process startAgent(int port, std::vector<std::string> prefix = {}) {
        // The prefix is a command that replaces itself with the agent, such as prlimit or setpriv,
        // so the process id returned is the agent's own and signals reach it.
        prefix.push_back(QV_AGENT);
        prefix.push_back("-debug");
        const test::Process agent = spawn(prefix, true);
        // The id is tested first, so a failed start is not polled for 30 seconds.
        const bool answered =
            agent.pid > 0 && test::eventually([&] { return !askAgent(port, "GET /?get").empty(); }, Clock::now() + 30s);
        // An ASSERT would not compile in a function that returns a value; callers test the process
        // id themselves.
        EXPECT_TRUE(answered);
        return agent;
    }
    // Reads through the test's own registry object what the agent, another process, has written to
    // the same folder.
    std::string stored(const std::string& name) {
        return CServiceKey("qvalbService", registry).readString(name).value_or("<missing>");
    }

    test::TempDir dir;
    platform::FileRegistry registry{dir / "registry"};
};

TEST_F(ServiceProgram, DebugServesRequestsUntilInterrupted) {
    const int port = test::freeLoopbackPort();
    setPort(port);
    // Started without startAgent because here the text of the first reply is what gets examined.
    const test::Process agent = spawn({QV_AGENT, "-debug"}, true);
    ASSERT_GT(agent.pid, 0);
    std::string reply;
    const bool answered = test::eventually(
        [&] {
            // Until the agent listens the connection is refused and the reply is empty, which
            // means another try.
            reply = askAgent(port, "GET /?get&qvalbinfo HTTP/1.0\r\n\r\n");
            return !reply.empty();
        },
        Clock::now() + 30s);
    EXPECT_TRUE(answered);
    // A search backwards from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(reply.rfind("<?xml version=\"1.0\" standalone=\"yes\" ?><qvalbreply type=\"get\" >", 0), 0u) << reply;
    EXPECT_NE(reply.find("<port >" + std::to_string(port) + "</port>"), std::string::npos) << reply;
    ::kill(agent.pid, SIGINT);
    const auto status = waitUntil(agent.pid, Clock::now() + 30s);
    EXPECT_TRUE(exitedWithZero(status));
    EXPECT_EQ(drain(agent.output),
              "Debugging Quorvane Load Balancing Service.\nStopping Quorvane Load Balancing Service.\n");
}

TEST_F(ServiceProgram, ReportsItsStatusToTheServiceManager) {
    setPort(test::freeLoopbackPort());
    const std::string socketPath = dir / "notify";
    const int notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the structure was zeroed, so the path
    // stays terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // Bound before the agent starts, since its first report would otherwise find no socket.
    ASSERT_EQ(::bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval timeout{30, 0};
    ::setsockopt(notify, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // A datagram socket keeps messages apart, so each call yields exactly one report. After 30
    // seconds without one the marker makes the comparison fail instead of hanging the test.
    auto next = [&] {
        char buffer[512];
        const ssize_t n = ::recv(notify, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("<nothing>");
    };

    ::setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
    // Without arguments the program runs as a service and not in console mode.
    const test::Process agent = spawn({QV_AGENT}, false);
    ASSERT_GT(agent.pid, 0);
    // The wait hint of 3000 ms appears as 3000000 microseconds. Check point 1 comes before the run
    // and 2 from within it.
    EXPECT_EQ(next(), "STATUS=Start pending (check point 1)\nEXTEND_TIMEOUT_USEC=3000000");
    EXPECT_EQ(next(), "STATUS=Start pending (check point 2)\nEXTEND_TIMEOUT_USEC=3000000");
    // The signal below is sent only after this report, so the stop meets an agent that is fully
    // started.
    EXPECT_EQ(next(), "READY=1\nSTATUS=Running");
    ::kill(agent.pid, SIGTERM);
    EXPECT_EQ(next(), "STOPPING=1\nSTATUS=Stop pending (check point 3)");
    EXPECT_EQ(next(), "STATUS=Stopped\nEXIT_STATUS=0");
    EXPECT_TRUE(exitedWithZero(waitUntil(agent.pid, Clock::now() + 30s)));
    ::close(notify);
}

TEST_F(ServiceProgram, InstallRemoveAndTheUsage) {
    // As in the module's tests, "x" is no switch and ends the settings.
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
    // The agent runs as a user of its own, in a sandbox systemd rates at most 2.0 (of 10).
    EXPECT_NE(unit.find("\nUser=quorvane\n"), std::string::npos);
    // The threshold is given in tenths, so 20 means 2.0, and the command fails when the rating is
    // higher. The offline mode rates the unit file itself, without a service being loaded.
    const Finished rating = runToEnd({"/usr/bin/systemd-analyze", "security", "--offline=true", "--threshold=20",
                                      "--no-pager", dir / "units/qvalbService.service"});
    EXPECT_TRUE(exitedWithZero(rating.status)) << rating.output;

    // The unit file of the first install is still there, and a second install does not overwrite
    // it.
    EXPECT_EQ(runToEnd({QV_AGENT, "/INSTALL"}).output, "CreateService failed - File exists (0x11)\n");

    EXPECT_EQ(runToEnd({QV_AGENT, "-Remove"}).output, "Quorvane Load Balancing Service removed.\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "units/qvalbService.service"));
    // The program deletes nothing itself: the settings and the event source stay.
    EXPECT_EQ(stored("port"), "4000");
    EXPECT_EQ(CServiceKey("EventLog\\Application\\qvalbService", registry).readString("EventMessageFile"),
              std::filesystem::canonical(QV_AGENT).string());

    // An unknown switch prints the usage, tries to run as a service and still exits with 0.
    const Finished bogus = runToEnd({QV_AGENT, "-bogus"});
    EXPECT_TRUE(exitedWithZero(bogus.status));
    EXPECT_EQ(bogus.output.rfind("qvalbserv -install          to install the service\n", 0), 0u);
    EXPECT_NE(bogus.output.find("This may take several seconds.  Please wait.\n"), std::string::npos);
}

// The window size comes first among the parameters although the request names the sample rate
// first. All three are integers, so the compiler would not notice two of them exchanged.
std::string admin(int windowSize, int sampleRate, int port) {
    return "<qvalbreq type=\"admin\"><samplerate>" + std::to_string(sampleRate) + "</samplerate><windowsize>" +
           std::to_string(windowSize) + "</windowsize><port>" + std::to_string(port) + "</port></qvalbreq>";
}

// Only the id differs between calls, so calls with different ids ask for separate notifiers.
std::string create(int id) {
    return "<qvalbreq type=\"create\"><replyfreq>30000</replyfreq><percentchange>5</percentchange>"
           "<samplerate>3000</samplerate><windowsize>1</windowsize><host>127.0.0.1</host><port>9</port><id>" +
           std::to_string(id) + "</id></qvalbreq>";
}

TEST_F(ServiceProgram, APortTakenAtStartEndsTheRunWithAFailure) {
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 gets a free port, which getsockname then reads back. The wildcard address occupies it
    // on each local address, so the agent collides whichever one it listens on.
    sockaddr_in any = loopback("0.0.0.0", 0);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t size = sizeof any;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&any), &size);
    const int taken = ntohs(any.sin_port);
    setPort(taken);

    const Finished debug = runToEnd({QV_AGENT, "-debug"});
    // Asserted first, because the exit code below may be read only after a normal exit.
    ASSERT_TRUE(debug.status && WIFEXITED(*debug.status));
    EXPECT_EQ(WEXITSTATUS(*debug.status), 1);
    EXPECT_EQ(debug.output,
              "Debugging Quorvane Load Balancing Service.\nQuorvane Load Balancing Service cannot listen on "
              "port " +
                  std::to_string(taken) + ": Address already in use\n");
    ::close(holder);
}

// The descriptor limit of systemd's default unit, and lower: a peer on another
// address floods the agent with silent connections and notifiers; the
// machine's own requests and settings go on.
TEST_F(ServiceProgram, HostilePeersCannotTakeTheAgentOffTheNetwork) {
    const int port = test::freeLoopbackPort();
    setPort(port);
    set("maxperaddress", "16");
    set("allow", "127.0.0.1 127.0.0.3");
    // Soft and hard limit are both 128, so the agent cannot raise its own.
    const test::Process agent = startAgent(port, {"/usr/bin/prlimit", "--nofile=128:128", "--"});
    ASSERT_GT(agent.pid, 0);

    // Far more notifiers than the 128 descriptors allowed: if each held a socket, the agent would
    // run out before the 300th.
    int created = 0;
    for (int id = 1; id <= 300; ++id)
        created += askAgent(port, create(id), "127.0.0.3").find("type=\"create\"") != std::string::npos;
    EXPECT_EQ(created, 300);  // notifiers hold no descriptors
    std::vector<int> silent;
    for (int i = 0; i < 200; ++i) {
        const int fd = connectFrom("127.0.0.2", port);
        // Kept open until the checks are done, so the pressure lasts while the other requests are
        // answered.
        if (fd >= 0) silent.push_back(fd);
    }

    int answered = 0;
    for (int i = 0; i < 20; ++i) answered += !askAgent(port, "GET /?get").empty();
    EXPECT_EQ(answered, 20);
    // The admin repeats the port already in use, so only the other two settings change. The new
    // value must show both in the reply and in the registry.
    EXPECT_NE(askAgent(port, admin(4, 6000, port)).find("<windowsize >4</windowsize>"), std::string::npos);
    EXPECT_EQ(stored("windowsize"), "4");
    for (const int fd : silent) ::close(fd);
    EXPECT_TRUE(exitedWithZero(test::terminate(agent.pid, 30s)));
    drain(agent.output);
}

// An admin is one update: an agent killed at any moment of a burst leaves the
// old pair of values or the new one, never one of each.
TEST_F(ServiceProgram, KilledDuringAdminBurstsKeepsWholeSettings) {
    const int port = test::freeLoopbackPort();
    setPort(port);
    set("allow", "127.0.0.1");
    // The kill comes after 20 ms in the first round and 13 ms later in each further one, up to 267
    // ms in the last, so it hits different moments of the burst.
    for (int round = 0; round < 20; ++round) {
        const test::Process agent = startAgent(port);
        ASSERT_GT(agent.pid, 0);
        // Written by the test's thread and read by the burst's, hence atomic.
        std::atomic<bool> going{true};
        std::thread burst([&] {
            for (int i = 0; going; ++i) {
                // Alternates between two complete pairs, 2/6000 and 5/9000. An empty reply means
                // the agent is gone, and the burst ends by itself.
                if (askAgent(port, i % 2 ? admin(5, 9000, port) : admin(2, 6000, port)).empty()) break;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 13 * round));
        ::kill(agent.pid, SIGKILL);
        // Waits until the process has really ended, so nothing can be written while the pair is
        // read below.
        waitUntil(agent.pid, Clock::now() + 10s);
        going = false;
        burst.join();
        drain(agent.output);
        const std::string pair = stored("windowsize") + "/" + stored("samplerate");
        // 3/30000 is what stands there before a first admin has been stored. A mixture such as
        // 2/9000 would mean that an update had been written by halves.
        EXPECT_TRUE(pair == "3/30000" || pair == "2/6000" || pair == "5/9000") << "round " << round << ": " << pair;
    }
}

// A registry the agent may not write: an admin says so, and nothing changes.
TEST_F(ServiceProgram, AdminToARegistryItMayNotWriteSaysSo) {
    const int port = test::freeLoopbackPort();
    setPort(port);
    set("allow", "127.0.0.1");
    // Lets another user pass through the temporary folder without being able to list it. The port
    // and the allowed peer were stored before this, since the folders below become read-only for
    // their owner as well.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    for (const char* folder : {"registry", "registry/qvalbservice"}) {
        std::filesystem::permissions(dir / folder,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                         std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    }
    // Root writes anywhere: the agent runs as nobody instead.
    std::vector<std::string> prefix;
    // Permission bits do not hold root back, so as root the test would see the write succeed.
    if (::geteuid() == 0) prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const test::Process agent = startAgent(port, prefix);
    ASSERT_GT(agent.pid, 0);
    // The request came from an allowed peer and is refused only by the file system; error 5 is
    // reported in place of the new settings.
    EXPECT_EQ(askAgent(port, admin(4, 6000, port)),
              "<?xml version=\"1.0\" standalone=\"yes\" ?><qvalbreply type=\"admin\" ><error >Error writing settings 5 "
              "</error><version >1.0</version></qvalbreply>");
    // The running agent keeps the old window size too, so memory and registry still agree.
    EXPECT_NE(askAgent(port, "GET /?get&qvalbinfo").find("<windowsize >3</windowsize>"), std::string::npos);
    EXPECT_TRUE(exitedWithZero(test::terminate(agent.pid, 30s)));
    drain(agent.output);
}

// -state: root writes the value as the owner of the agent's folder, never as
// root in a folder of another user; ready takes it out; any other word, or
// any other caller, is refused and nothing changes.
TEST_F(ServiceProgram, StateIsSetByRootAsTheOwnerOfTheAgentsFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the agent's folder belongs to another user";
    namespace fs = std::filesystem;
    const fs::path folder = dir / "registry/qvalbservice";
    fs::create_directories(folder);
    // The owner of the agent's folder must be able to pass through the temporary folder above it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    const fs::path hive = folder / "HKLM.reg";
    // The word struct is needed because stat is also the name of a function.
    struct stat status {};

    // The first entry spells out std::pair, which fixes the type of the bare braces after it. The
    // word is accepted in capitals and stored in small letters. The order matters: ready comes
    // last, so it has a value to remove.
    for (const auto& [word, value] : {std::pair{"drain", "drain"}, {"MAINT", "maint"}, {"ready", "<missing>"}}) {
        const Finished run = runToEnd({QV_AGENT, "-state", word});
        EXPECT_TRUE(exitedWithZero(run.status)) << word << ": " << run.output;
        EXPECT_EQ(stored("agentstate"), value) << word;
        ASSERT_EQ(::stat(hive.c_str(), &status), 0);
        // Checked after ready as well: taking the value out rewrites or keeps the file under the
        // same owner.
        EXPECT_EQ(status.st_uid, 65534u) << word << ": written as root";
    }

    // A wrong or absent word gives exit code 2 with the usage; a caller other than root gives 1
    // even with a valid word.
    const struct {
        std::vector<std::string> command;
        int exitCode;
        const char* says;
    } refused[] = {
        {{QV_AGENT, "-state", "draining"}, 2, "usage: qvalbservice -state drain|ready|maint\n"},
        {{QV_AGENT, "-state"}, 2, "usage: qvalbservice -state drain|ready|maint\n"},
        {{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", QV_AGENT, "-state", "drain"},
         1,
         "qvalbservice: only root may change the agent's settings\n"},
    };
    for (const auto& [command, exitCode, says] : refused) {
        // The shell joins the error output to the normal one, so the messages can be compared. The
        // last "sh" fills $0, so the command itself starts at $1, and exec passes on its exit
        // code.
        std::vector<std::string> withErrors{"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"};
        withErrors.insert(withErrors.end(), command.begin(), command.end());
        const Finished run = runToEnd(withErrors);
        ASSERT_TRUE(run.status && WIFEXITED(*run.status)) << command.back();
        EXPECT_EQ(WEXITSTATUS(*run.status), exitCode) << command.back();
        EXPECT_EQ(run.output, says);
        // The loop above ended with ready, so a value found here could only come from a refused
        // command.
        EXPECT_EQ(stored("agentstate"), "<missing>");
    }

    // A folder that is a link is not followed.
    fs::remove_all(folder);
    fs::create_directories(dir / "elsewhere");
    // The link takes the place of the agent's folder. If root followed it, the settings file would
    // appear in a folder of someone else's choosing, which the last check looks for.
    fs::create_directory_symlink(dir / "elsewhere", folder);
    const Finished linked = runToEnd({QV_AGENT, "-state", "drain"});
    EXPECT_FALSE(exitedWithZero(linked.status)) << linked.output;
    EXPECT_FALSE(fs::exists(dir / "elsewhere/HKLM.reg"));
}

// The settings an install leaves: any user of the machine may read the agent,
// nobody may change it, and the event log says how to let a load balancer in.
TEST_F(ServiceProgram, AFreshAgentLetsNobodyChangeItAndSaysHowToAllowOne) {
    const int port = test::freeLoopbackPort();
    setPort(port);
    const std::string logPath = dir / "syslog";
    const int log = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, logPath.c_str(), sizeof address.sun_path - 1);
    // Replaces the nonexistent log path of SetUp by a socket the test reads. It is bound, and the
    // variable set, before the agent starts, so that events logged at startup are caught.
    ASSERT_EQ(::bind(log, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::setenv("QUORVANE_SYSLOG", logPath.c_str(), 1);
    // Takes out the records waiting in the socket, without blocking, and counts those with this
    // message. A second call therefore sees only what came after the first. It is called once the
    // agent has ended, when its records are all queued.
    auto nobodyAllowedEvents = [&] {
        int count = 0;
        char record[4096];
        for (ssize_t n; (n = ::recv(log, record, sizeof record, MSG_DONTWAIT)) > 0;) {
            count += std::string(record, static_cast<std::size_t>(n))
                         .find(" 0x00000070 No load balancer can create notifiers: \"allow\" names no peer.") !=
                     std::string::npos;
        }
        return count;
    };
    const std::string refused =
        "<?xml version=\"1.0\" standalone=\"yes\" ?><qvalbreply type=\"error\" ><error >Error. Not allowed from "
        "127.0.0.1 </error><version >1.0</version></qvalbreply>";

    test::Process agent = startAgent(port);
    ASSERT_GT(agent.pid, 0);
    // Creating, killing and changing settings are refused even from the machine itself as long as
    // "allow" names nobody, while the plain request for information below is answered.
    EXPECT_EQ(askAgent(port, create(1)), refused);
    EXPECT_EQ(askAgent(port, "<qvalbreq type=\"kill\"><id>1</id></qvalbreq>"), refused);
    EXPECT_EQ(askAgent(port, admin(4, 6000, port)), refused);
    EXPECT_NE(askAgent(port, "GET /?get&qvalbinfo").find("<windowsize >3</windowsize>"), std::string::npos);
    // The test stored only the port, so the agent wrote this default itself, and the refused admin
    // left it alone.
    EXPECT_EQ(stored("windowsize"), "3");
    EXPECT_TRUE(exitedWithZero(test::terminate(agent.pid, 30s)));
    drain(agent.output);
    EXPECT_EQ(nobodyAllowedEvents(), 1);

    set("allow", "127.0.0.1");
    // A new start with the peer now listed: the same create request succeeds, and the warning no
    // longer appears in the log.
    agent = startAgent(port);
    ASSERT_GT(agent.pid, 0);
    EXPECT_NE(askAgent(port, create(1)).find("<qvalbreply type=\"create\" ><id >1</id>"), std::string::npos);
    EXPECT_TRUE(exitedWithZero(test::terminate(agent.pid, 30s)));
    drain(agent.output);
    EXPECT_EQ(nobodyAllowedEvents(), 0);
    ::close(log);
}

}  // namespace
}  // namespace qv
