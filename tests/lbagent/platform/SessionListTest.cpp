/*
 * Checks how lists of logged-in users are built from xrdp's process and socket data and from
 * logind's session files, and which source a machine uses. The fixture writes those files into a
 * temporary root, the readers take that root's paths, and each test rewrites files, moves the fake
 * clock if needed and calls list() again. xrdp's reader keeps state between calls, so the order of
 * rewrites, clock steps and readings decides the expected times. An empty optional (no source to
 * read) is kept apart from an empty list (no sessions).
 */
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lbagent/platform/linux/LogindSessions.h"
#include "lbagent/platform/linux/MachineSessionList.h"
#include "lbagent/platform/linux/XrdpSessionUsers.h"
#include "tests/support/TempDir.h"
#include "tests/support/fakes/FakeClock.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t bootTime = 1'700'000'000;
// Handed to the readers, so start times do not depend on the test machine's own tick rate: 20000
// ticks read as 200 s.
constexpr long ticksPerSecond = 100;

// Trailing members left out of an initialiser describe a root process with an empty command line,
// started at boot.
struct Process {
    pid_t pid;
    pid_t parent;
    const char* name;
    uid_t uid = 0;
    std::string cmdline = {};
    std::uint64_t startTicks = 0;  // after boot
};

// A machine root with a fake /proc (processes, the boot time, the socket
// table) and logind's folders.
class SessionListTest : public ::testing::Test {
protected:
    SessionListTest() {
        clock.seconds = bootTime + 5000;
        writeFile("proc/stat", "cpu  1 2 3 4\nbtime " + std::to_string(bootTime) + "\nprocesses 9\n");
        // The daemon's pid must match process 10 in twoSessions().
        writeFile("run/xrdp/xrdp-sesman.pid", "10\n");
        sockets({});
    }

    void writeFile(const fs::path& relative, const std::string& text) {
        fs::create_directories((root / relative).parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // reader opens the file.
        std::ofstream(root / relative, std::ios::binary) << text;
    }

    // Replaces the whole process table. Only entries with all-digit names are removed, so
    // proc/stat and proc/net/unix outlive the call.
    void processes(const std::vector<Process>& all) {
        if (fs::exists(root / "proc"))
            for (const auto& entry : fs::directory_iterator(root / "proc"))
                if (entry.path().filename().string().find_first_not_of("0123456789") == std::string::npos)
                    fs::remove_all(entry.path());
        for (const Process& p : all) {
            const std::string pid = std::to_string(p.pid);
            // Real, effective, saved and file system uid, all the same here.
            const std::string uids = std::to_string(p.uid) + "\t" + std::to_string(p.uid) + "\t" +
                                     std::to_string(p.uid) + "\t" + std::to_string(p.uid);
            writeFile("proc/" + pid + "/comm", std::string(p.name) + "\n");
            writeFile("proc/" + pid + "/status", "Name:\t" + std::string(p.name) + "\nPid:\t" + pid + "\nPPid:\t" +
                                                     std::to_string(p.parent) + "\nUid:\t" + uids + "\n");
            writeFile("proc/" + pid + "/cmdline", p.cmdline);
            // The start time has to land in field 22 of the stat line, counted from the pid, which
            // is why the filler numbers before it must keep their count.
            writeFile("proc/" + pid + "/stat", pid + " (" + p.name + ") S " + std::to_string(p.parent) +
                                                   " 1 1 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 " +
                                                   std::to_string(p.startTicks) + " 1000 100\n");
            // Direct children only, in the order of the vector: for process 10 of twoSessions()
            // this gives "20 21 ".
            std::string children;
            for (const Process& child : all)
                if (child.parent == p.pid) children += std::to_string(child.pid) + " ";
            writeFile("proc/" + pid + "/task/" + pid + "/children", children);
        }
    }

    // The socket table: one line for each path, in state St.
    void sockets(const std::vector<std::pair<std::string, const char*>>& entries) {
        std::string table = "Num       RefCount Protocol Flags    Type St Inode Path\n";
        int inode = 100;
        for (const auto& [path, state] : entries)
            table += "0000000000000000: 00000002 00000000 00000000 0001 " + std::string(state) + " " +
                     std::to_string(inode++) + " " + path + "\n";
        // A socket without a path has one column fewer, and state 03 must not make it count as a
        // client.
        table += "0000000000000000: 00000003 00000000 00000000 0001 03 99\n";  // unbound
        writeFile("proc/net/unix", table);
    }

    std::optional<std::string> nameOf(uid_t uid) {
        const auto known = users.find(uid);
        if (known == users.end()) return std::nullopt;
        return known->second;
    }

    // Members are initialised in this order, and root, xrdpSessions and xrdp each need earlier
    // ones. The readers are built before the constructor body writes any file.
    test::TempDir dir;
    const fs::path root = dir.path() / "root";
    test::FakeClock clock;
    std::map<uid_t, std::string> users{{1000, "alice"}, {1001, "bob"}};
    std::shared_ptr<platform::XrdpSessions> xrdpSessions =
        std::make_shared<platform::XrdpSessions>(root / "proc", root / "run/xrdp", clock);
    // The lambda looks in users at each call, so a test can erase a name after the reader is
    // built.
    platform::XrdpSessionUsers xrdp{root / "proc", xrdpSessions, [this](uid_t uid) { return nameOf(uid); }, clock,
                                    ticksPerSecond};
};

// An absolute path without the temporary root, because the socket table holds paths as the machine
// itself sees them.
const char* const sockdir = "/run/xrdp/sockdir/";

// The daemon 10; alice's session 20 on display 10 (Xorg), bob's 21 on 11 (Xvnc).
std::vector<Process> twoSessions() {
    using namespace std::string_literals;
    // The s suffix keeps the NULs between arguments, where a plain literal would end at the first
    // one. "24" is a literal of its own because "\024" would be read as one octal escape. Only 20
    // and 21 have start ticks, so the expected 200 s and 300 s come from the session processes,
    // while the uids come from their children.
    return {{1, 0, "systemd"},
            {10, 1, "xrdp-sesman"},
            {20, 10, "xrdp-sesman", 0, "", 200 * ticksPerSecond},
            {30, 20, "Xorg", 1000, "/usr/lib/xorg/Xorg\0:10\0-auth\0.Xauthority\0"s},
            {31, 20, "xrdp-chansrv", 1000, "/usr/sbin/xrdp-chansrv\0"s},
            {21, 10, "xrdp-sesman", 0, "", 300 * ticksPerSecond},
            {40, 21, "Xvnc", 1001,
             "Xvnc\0:11\0-depth\0"
             "24\0"s},
            {41, 21, "xrdp-chansrv", 1001, "/usr/sbin/xrdp-chansrv\0"s}};
}

TEST_F(SessionListTest, XrdpSessionsAreConnectedWhileXrdpHoldsTheirSockets) {
    processes(twoSessions());
    // alice's display socket: listening and an accepted connection; bob's
    // channel server: listening only; sockets of his display's number
    // elsewhere (a user's own folder, a user's own name) say nothing.
    sockets({{sockdir + std::string("xrdp_display_10"), "01"},
             {sockdir + std::string("xrdp_display_10"), "03"},
             {sockdir + std::string("xrdp_chansrv_socket_11"), "01"},
             {"/tmp/run/xrdp/sockdir/xrdp_display_11", "03"},
             {sockdir + std::string("xrdp_display_11x"), "03"},
             {sockdir + std::string("xrdpapi_11"), "03"}});
    using Sessions = std::vector<UserSession>;
    // At the first reading the times are the sessions' starts: 20000 / 100 = 200 s after boot for
    // alice.
    EXPECT_EQ(xrdp.list(), (Sessions{{"alice", true, bootTime + 200}, {"bob", false, bootTime + 300}}));

    // bob connects (through the channel server's socket: Xvnc's display is a
    // TCP port); alice's client goes. Each change dates from the reading that saw it.
    clock.seconds += 60;
    // The table is replaced whole, so alice's sockets vanish along with this change to bob's.
    sockets({{sockdir + std::string("xrdp_chansrv_socket_11"), "03"}});
    EXPECT_EQ(xrdp.list(), (Sessions{{"alice", false, bootTime + 5060}, {"bob", true, bootTime + 5060}}));
    clock.seconds += 60;
    // Nothing changed at 5120 s, so both times stay at 5060.
    EXPECT_EQ(xrdp.list(), (Sessions{{"alice", false, bootTime + 5060}, {"bob", true, bootTime + 5060}}));
}

TEST_F(SessionListTest, XrdpSessionsWithoutAKnownUserAreLeftOut) {
    auto all = twoSessions();
    all.push_back({22, 10, "xrdp-sesman"});  // starting: only root runs under it
    all.push_back({50, 22, "xrdp-sesman"});
    all.push_back({23, 10, "xrdp-sesman"});  // a uid without a name
    all.push_back({60, 23, "Xorg", 1234, ""});
    processes(all);
    // Takes bob's name away too, leaving alice as the only one of four sessions with a known user.
    users.erase(1001);
    const auto sessions = xrdp.list();
    ASSERT_TRUE(sessions.has_value());
    ASSERT_EQ(sessions->size(), 1u);
    EXPECT_EQ(sessions->front().user, "alice");

    // The pid file still names 10, but no such process is left.
    processes({{1, 0, "systemd"}});
    EXPECT_EQ(xrdp.list(), std::nullopt);  // no xrdp
}

// The process tables of xrdp 0.9 (Debian 12: sesman's children, the sockets in
// sockdir) and 0.10 (Debian 13: sesexec, the sockets in sockdir/UID): alice's
// session has a client, bob's has none; the reader the session count shares
// finds both.
TEST(XrdpGenerations, EachNamesItsUsers) {
    for (const char* generation : {"proc-xrdp-0.9", "proc-xrdp-0.10"}) {
        const fs::path machine = fs::path(QV_FIXTURES_DIR) / generation;
        test::FakeClock clock;
        const auto sessions = std::make_shared<platform::XrdpSessions>(machine / "proc", machine / "run/xrdp", clock);
        const std::map<uid_t, std::string> users{{1000, "alice"}, {1001, "bob"}};
        platform::XrdpSessionUsers xrdp(
            machine / "proc", sessions,
            [&](uid_t uid) -> std::optional<std::string> {
                const auto known = users.find(uid);
                if (known == users.end()) return std::nullopt;
                return known->second;
            },
            clock, ticksPerSecond);
        // count() runs first on the shared reader, and list() must still report both sessions in
        // full.
        EXPECT_EQ(sessions->count(), 2) << generation;
        EXPECT_EQ(xrdp.list(),
                  (std::vector<UserSession>{{"alice", true, bootTime + 200}, {"bob", false, bootTime + 300}}))
            << generation;
    }
}

TEST_F(SessionListTest, LogindSessionsAreOpenUserSessions) {
    // Every file says UID=1000, so the differing names expected below can only come from USER.
    const std::string header = "# This is private data. Do not parse.\nUID=1000\n";
    // REALTIME is in microseconds and the fraction is dropped: 1700000123456789 becomes
    // 1700000123.
    writeFile("run/systemd/sessions/c2", header + "USER=bob\nSTATE=online\nCLASS=user\nREALTIME=1700000123456789\n");
    // Has no CLASS line and still counts as a user's session.
    writeFile("run/systemd/sessions/c1", header + "USER=alice\nSTATE=active\nREALTIME=1700000000000000\n");
    writeFile("run/systemd/sessions/c3", header + "USER=carol\nSTATE=closing\nCLASS=user\n");
    writeFile("run/systemd/sessions/c4", header + "USER=lightdm\nSTATE=online\nCLASS=greeter\n");
    // Not a session file; it must add no entry.
    writeFile("run/systemd/sessions/c1.ref", "");
    platform::LogindSessions logind(root / "run/systemd/sessions");
    EXPECT_EQ(logind.list(), (std::vector<UserSession>{{"alice", true, 1'700'000'000}, {"bob", true, 1'700'000'123}}));
    // A missing folder gives no value instead of an empty list.
    EXPECT_EQ(platform::LogindSessions(root / "run/none").list(), std::nullopt);
}

// xrdp's sessions where it runs, else logind's where systemd booted, else none.
TEST_F(SessionListTest, TheMachineChoosesItsSource) {
    platform::MachineSessionList machine(
        root, xrdpSessions, [this](uid_t uid) { return nameOf(uid); }, clock, ticksPerSecond);
    processes({{1, 0, "systemd"}});
    // Neither source is present. A process named systemd is not enough; the folder created next is
    // what switches to logind.
    EXPECT_EQ(machine.list(), std::vector<UserSession>{});

    fs::create_directories(root / "run/systemd/system");
    EXPECT_EQ(machine.list(), std::nullopt);  // logind's folder cannot be read
    writeFile("run/systemd/sessions/4", "USER=carol\nSTATE=active\nREALTIME=1000000\n");
    EXPECT_EQ(machine.list(), (std::vector<UserSession>{{"carol", true, 1}}));

    // Session 4 of logind is still on disk, so a size of 2 shows that xrdp's list replaces
    // logind's and is not merged with it, which would give 3.
    processes(twoSessions());
    const auto sessions = machine.list();
    ASSERT_TRUE(sessions.has_value());
    EXPECT_EQ(sessions->size(), 2u);
}

}  // namespace
}  // namespace qv
