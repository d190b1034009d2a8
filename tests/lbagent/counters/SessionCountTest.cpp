#include "lbagent/platform/linux/SessionCount.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lbagent/platform/linux/XrdpSessions.h"
#include "tests/support/fakes/FakeClock.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr pid_t deadPid = INT_MAX;  // above any pid_max
const char* const root0 = "0\t0\t0\t0";

// One process of a fake /proc.
struct Process {
    pid_t pid;
    pid_t parent;
    const char* name;
    const char* uids = root0;  // real, effective, saved, file system
    bool hasChildren = true;
};

struct Record {
    short type;
    pid_t pid;
};

// A machine root built by the tests: /proc, /run/systemd, /run/utmp.
class MachineRoot : public ::testing::Test {
protected:
    MachineRoot() { fs::remove_all(root); }
    ~MachineRoot() override { fs::remove_all(root); }

    // Adds to the fake /proc; each children file lists the processes made
    // with it as parent, and one more outside the table where hasChildren.
    void addProcesses(const std::vector<Process>& processes) {
        processes_.insert(processes_.end(), processes.begin(), processes.end());
        for (const Process& p : processes_) {
            const fs::path dir = root / "proc" / std::to_string(p.pid);
            fs::create_directories(dir / "task" / std::to_string(p.pid));
            std::ofstream(dir / "comm") << p.name << '\n';
            std::ofstream(dir / "status") << "Name:\t" << p.name << "\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t"
                                          << p.pid << "\nNgid:\t0\nPid:\t" << p.pid << "\nPPid:\t" << p.parent
                                          << "\nTracerPid:\t0\nUid:\t" << p.uids << "\nGid:\t0\t0\t0\t0\n";
            std::ofstream children(dir / "task" / std::to_string(p.pid) / "children");
            for (const Process& child : processes_)
                if (child.parent == p.pid) children << child.pid << ' ';
            if (p.hasChildren) children << "4242 ";
        }
    }
    void removeProcesses() {
        processes_.clear();
        fs::remove_all(root / "proc");
    }
    // A count by a new reader, as at the agent's start.
    std::optional<std::int64_t> xrdpCount() {
        test::FakeClock clock;
        return platform::XrdpSessions(root / "proc", xrdpFolder, clock).count();
    }
    void writePidFile(pid_t pid) {
        fs::create_directories(pidFile.parent_path());
        std::ofstream(pidFile) << pid << '\n';
    }
    void bootedBySystemd() { fs::create_directories(root / "run/systemd/system"); }
    void addSession(const std::string& name, const std::string& text = "USER=someone\nSTATE=active\n") {
        fs::create_directories(sessions);
        std::ofstream(sessions / name) << "# This is private data. Do not parse.\nUID=1000\n" << text;
    }
    void writeUtmp(const std::vector<Record>& records) {
        fs::create_directories(root / "run");
        std::ofstream file(root / "run/utmp", std::ios::binary);
        for (const Record& record : records) {
            struct utmp entry {};
            entry.ut_type = record.type;
            entry.ut_pid = record.pid;
            file.write(reinterpret_cast<const char*>(&entry), sizeof entry);
        }
    }

    const fs::path root = fs::temp_directory_path() / ("qvsessions-" + std::to_string(::getpid()));
    const fs::path sessions = root / "run/systemd/sessions";
    const fs::path xrdpFolder = root / "run/xrdp";  // there where xrdp is installed
    const fs::path pidFile = xrdpFolder / "xrdp-sesman.pid";

private:
    std::vector<Process> processes_;
};

// The daemon (10) under init, its sessions' root children (xrdp-sesman in
// xrdp 0.9, xrdp-sesexec in 0.10), and what a local user or a passing fork
// might put beside them.
TEST_F(MachineRoot, XrdpSessionsAreTheDaemonsRootChildrenWithProcesses) {
    struct Case {
        const char* what;
        std::vector<Process> processes;
        std::optional<std::int64_t> expected;
    };
    const Process daemon{10, 1, "xrdp-sesman"};
    const Process session{20, 10, "xrdp-sesman"};
    const Case cases[] = {
        {"no process table entries", {}, std::nullopt},
        {"xrdp's listener but no session manager", {{5, 1, "xrdp"}}, std::nullopt},
        {"the daemon alone", {daemon}, 0},
        {"two sessions", {daemon, session, {21, 10, "xrdp-sesman"}}, 2},
        {"the session's own processes do not add",
         {daemon,
          session,
          {30, 20, "Xorg", "1000\t1000\t1000\t1000"},
          {31, 20, "xrdp-chansrv", "1000\t1000\t1000\t1000"}},
         1},
        {"a fork of the daemon before its exec", {daemon, session, {22, 10, "xrdp-sesman", root0, false}}, 1},
        {"a fork of a session before its exec", {daemon, session, {32, 20, "xrdp-sesman", root0, false}}, 1},
        {"a user's process under the name", {daemon, {23, 10, "xrdp-sesman", "1000\t1000\t1000\t1000"}}, 0},
        {"a set-uid program under the name, as a daemon", {{40, 1, "xrdp-sesman", "1000\t0\t0\t0"}}, std::nullopt},
        {"a longer name", {daemon, {24, 10, "xrdp-sesman2"}}, 0},
        {"two daemons (a second configuration)", {daemon, session, {11, 1, "xrdp-sesman"}, {25, 11, "xrdp-sesman"}}, 2},
        {"xrdp 0.10: two sessions", {daemon, {20, 10, "xrdp-sesexec"}, {21, 10, "xrdp-sesexec"}}, 2},
        {"xrdp 0.10: a session still authenticating its user", {daemon, {20, 10, "xrdp-sesexec", root0, false}}, 0},
        {"xrdp 0.10: a user's process under the name", {daemon, {23, 10, "xrdp-sesexec", "1000\t1000\t1000\t1000"}}, 0},
        {"xrdp 0.10: a set-uid program under the name", {daemon, {23, 10, "xrdp-sesexec", "1000\t0\t0\t0"}}, 0},
        {"xrdp-sesexec is no daemon", {{40, 1, "xrdp-sesexec"}, {41, 40, "xrdp-sesexec"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        removeProcesses();
        fs::create_directories(root / "proc");
        fs::create_directories(xrdpFolder);
        addProcesses(c.processes);
        EXPECT_EQ(xrdpCount(), c.expected) << c.what;
    }
    fs::remove_all(root);
    fs::create_directories(xrdpFolder);
    EXPECT_EQ(xrdpCount(), std::nullopt) << "no /proc";

    // A daemon found stays known while it runs; each count sees its sessions
    // as they are, and its end at once.
    removeProcesses();
    addProcesses({daemon, session});
    test::FakeClock clock;
    platform::XrdpSessions sessions(root / "proc", xrdpFolder, clock);
    EXPECT_EQ(sessions.count(), 1);
    addProcesses({{21, 10, "xrdp-sesman"}});
    EXPECT_EQ(sessions.count(), 2);
    fs::remove_all(root / "proc/20");  // a logout
    EXPECT_EQ(sessions.count(), 1);
    removeProcesses();
    EXPECT_EQ(sessions.count(), std::nullopt);
}

// The process tables of xrdp 0.9 (Debian 12) and 0.10 (Debian 13) with two
// sessions, one connected and one not, beside a fork or a session still
// authenticating and a user's process under the session's name.
TEST(XrdpGenerations, EachCountsItsSessions) {
    for (const char* generation : {"proc-xrdp-0.9", "proc-xrdp-0.10"}) {
        const fs::path machine = fs::path(QV_FIXTURES_DIR) / generation;
        test::FakeClock clock;
        EXPECT_EQ(platform::SessionCount(machine, clock).read(), 2) << generation;
        // Found through its pid file as well as by a scan of the table.
        platform::XrdpSessions sessions(machine / "proc", machine / "run/xrdp", clock);
        EXPECT_EQ(sessions.count(), 2) << generation;
    }
}

// Without a daemon xrdp's folder is looked for once a minute, and the table
// scanned then where it is there; in between, where it was there, a daemon is
// found through its pid file, which is believed only where it names a root
// daemon.
TEST_F(MachineRoot, WithoutXrdpTheTableIsScannedOnceAMinute) {
    test::FakeClock clock;
    clock.tick = 0xFFFF0000;  // the tick count wraps in between
    fs::create_directories(root / "proc");
    addProcesses({{20, 10, "xrdp-sesexec"}, {40, 1, "xrdp-sesman", "1000\t1000\t1000\t1000"}});
    platform::XrdpSessions sessions(root / "proc", xrdpFolder, clock);
    EXPECT_EQ(sessions.count(), std::nullopt) << "no xrdp folder: no scan";
    fs::create_directories(xrdpFolder);
    addProcesses({{10, 1, "xrdp-sesman"}});
    writePidFile(10);
    clock.tick += 59'999;
    EXPECT_EQ(sessions.count(), std::nullopt) << "the folder is looked for once a minute";
    clock.tick += 1;
    EXPECT_EQ(sessions.count(), 1) << "found by the scan of that minute";

    fs::remove(pidFile);
    removeProcesses();
    EXPECT_EQ(sessions.count(), std::nullopt) << "the daemon's end";
    addProcesses({{11, 1, "xrdp-sesman"}, {21, 11, "xrdp-sesexec"}, {40, 1, "xrdp-sesman", "1000\t1000\t1000\t1000"}});
    for (const pid_t notADaemon : {21, 40, 4242, 0}) {
        writePidFile(notADaemon);
        EXPECT_EQ(sessions.count(), std::nullopt) << "a pid file naming " << notADaemon;
    }
    writePidFile(11);
    EXPECT_EQ(sessions.count(), 1) << "the pid file's daemon, within the minute";
}

// A daemon without sessions while logind or utmp lists some: said once in a
// trace each time it begins; the count stays xrdp's.
TEST_F(MachineRoot, XrdpWithoutSessionsBesideLoginsIsTraced) {
    test::TraceCapture<char> capture;
    test::FakeClock clock;
    fs::create_directories(xrdpFolder);
    addProcesses({{10, 1, "xrdp-sesman"}});
    writeUtmp({{USER_PROCESS, 1}, {USER_PROCESS, ::getpid()}});
    platform::SessionCount count(root, clock);
    EXPECT_EQ(count.read(), 0);
    EXPECT_EQ(count.read(), 0);
    const std::vector<std::string> once{
        "Sessions: xrdp-sesman runs with no session of its own, yet utmp lists 2; counted: 0"};
    EXPECT_EQ(capture.sink.lines, once);
    addProcesses({{20, 10, "xrdp-sesman"}});
    clock.tick += 1000;
    EXPECT_EQ(count.read(), 1);
    removeProcesses();
    addProcesses({{10, 1, "xrdp-sesman"}});
    clock.tick += 1000;
    EXPECT_EQ(count.read(), 0);
    EXPECT_EQ(capture.sink.lines.size(), 2u) << "told again when it begins again";
}

// Where xrdp runs its sessions count; else logind's where systemd runs; else
// utmp's records of live processes.
TEST_F(MachineRoot, TheSourceFollowsWhatRuns) {
    struct Case {
        const char* what;
        std::vector<Process> processes;
        bool systemd;
        std::vector<std::string> sessionFiles;  // "CLASS=...\nSTATE=..." texts
        std::optional<std::vector<Record>> utmp;
        std::optional<std::int64_t> expected;
    };
    const Process daemon{10, 1, "xrdp-sesman"};
    const Process session{20, 10, "xrdp-sesman"};
    const std::vector<std::string> sshAndDesktop{"CLASS=user\nSTATE=active\n", "CLASS=user\nSTATE=online\n"};
    const std::vector<Record> twoLive{{USER_PROCESS, 1}, {USER_PROCESS, ::getpid()}};
    const Case cases[] = {
        {"xrdp: its sessions, not logind's ssh logins", {daemon, session}, true, sshAndDesktop, twoLive, 1},
        {"xrdp without sessions", {daemon}, true, sshAndDesktop, twoLive, 0},
        {"logind where systemd runs", {}, true, sshAndDesktop, twoLive, 2},
        {"logind's closing sessions, greeters and jobs do not count",
         {},
         true,
         {"CLASS=user\nSTATE=closing\n", "CLASS=greeter\nSTATE=online\n", "CLASS=background\nSTATE=active\n",
          "CLASS=manager\nSTATE=active\n", "CLASS=lock-screen\nSTATE=active\n", "CLASS=user-early\nSTATE=active\n",
          "STATE=active\n"},
         twoLive,
         2},
        {"a stale logind folder without systemd: utmp", {}, false, sshAndDesktop, twoLive, 2},
        {"an empty stale logind folder and no utmp", {}, false, {}, std::nullopt, std::nullopt},
        {"systemd without logind: utmp", {}, true, {}, twoLive, 2},
        {"utmp: records of dead processes and other records do not count",
         {},
         false,
         {},
         std::vector<Record>{
             {USER_PROCESS, deadPid}, {USER_PROCESS, 0}, {LOGIN_PROCESS, 1}, {DEAD_PROCESS, 1}, {USER_PROCESS, 1}},
         1},
        {"a user's fake daemon leaves the source as it was",
         {{40, 1, "xrdp-sesman", "1000\t1000\t1000\t1000"}},
         false,
         {},
         twoLive,
         2},
    };
    for (const Case& c : cases) {
        fs::remove_all(root);
        removeProcesses();
        fs::create_directories(xrdpFolder);
        addProcesses(c.processes);
        if (c.systemd) bootedBySystemd();
        if (!c.sessionFiles.empty() || !c.systemd) fs::create_directories(sessions);
        for (std::size_t i = 0; i < c.sessionFiles.size(); ++i) {
            addSession(std::to_string(i + 1), c.sessionFiles[i]);
            std::ofstream(sessions / (std::to_string(i + 1) + ".ref"));
        }
        if (c.utmp) writeUtmp(*c.utmp);
        test::FakeClock clock;
        EXPECT_EQ(platform::SessionCount(root, clock).read(), c.expected) << c.what;
    }
}

// The process table is scanned at most once a second; the daemon's end hands
// over to the next source at the next scan.
TEST_F(MachineRoot, TheProcessTableIsScannedOnceASecond) {
    test::FakeClock clock;
    clock.tick = 0xFFFFFE00;  // the tick count wraps in between
    fs::create_directories(xrdpFolder);
    addProcesses({{10, 1, "xrdp-sesman"}, {20, 10, "xrdp-sesman"}});
    writeUtmp({{USER_PROCESS, 1}, {USER_PROCESS, 1}, {USER_PROCESS, 1}});
    platform::SessionCount count(root, clock);
    EXPECT_EQ(count.read(), 1);
    addProcesses({{21, 10, "xrdp-sesman"}});
    clock.tick += 999;
    EXPECT_EQ(count.read(), 1);
    clock.tick += 1;
    EXPECT_EQ(count.read(), 2);
    removeProcesses();
    EXPECT_EQ(count.read(), 2);
    clock.tick += 1000;
    EXPECT_EQ(count.read(), 3);
}

// Every change to logind's sessions shows at the next reading: while the
// directory's times are fresh, and once they are old enough for a listing to
// be kept.
TEST_F(MachineRoot, LogindChangesShowAtTheNextReading) {
    bootedBySystemd();
    addSession("3");
    std::ofstream(sessions / "3.ref");
    platform::SessionCount count(root);
    EXPECT_EQ(count.read(), 1);
    addSession("5");
    EXPECT_EQ(count.read(), 2);

    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(count.read(), 2);  // this listing is kept
    fs::remove(sessions / "3");
    EXPECT_EQ(count.read(), 1);
    addSession("7");
    addSession("8", "STATE=closing\n");
    EXPECT_EQ(count.read(), 2);
}

// A utmp listing is kept while the file stays as it was, yet a process that
// ends drops out at once; a utmp that comes, or a machine found booted by
// systemd, counts from the next minute.
TEST_F(MachineRoot, UtmpProcessesAreAskedAtEveryReading) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    writeUtmp({{USER_PROCESS, child}, {USER_PROCESS, 1}});
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    test::FakeClock clock;
    platform::SessionCount count(root, clock);
    EXPECT_EQ(count.read(), 2);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(count.read(), 1);
    fs::remove(root / "run/utmp");
    EXPECT_EQ(count.read(), std::nullopt);
    // A missing utmp, and whether systemd booted the machine, are looked at once a minute.
    writeUtmp({{USER_PROCESS, 1}});
    EXPECT_EQ(count.read(), std::nullopt);
    clock.tick += 60'000;
    EXPECT_EQ(count.read(), 1);
    bootedBySystemd();
    fs::create_directories(sessions);
    clock.tick += 59'999;
    EXPECT_EQ(count.read(), 1);
    clock.tick += 1;
    EXPECT_EQ(count.read(), 0);
}

}  // namespace
}  // namespace qv
