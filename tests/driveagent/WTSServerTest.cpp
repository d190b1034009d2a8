// The session monitor's rules against a fake session, and the Linux readers
// of processes and sessions against fixture /proc trees.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "driveagent/platform/linux/LogindLogoff.h"
#include "driveagent/platform/linux/ProcSessions.h"
#include "driveagent/session/WTSServer.h"
#include "tests/driveagent/fakes/FakeSessionPlatform.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv::dm::test {
namespace {

using platform::SessionProcess;
using platform::TopLevelWindow;

// One monitor serves all three cases while the fake's program changes between them, so the answer
// must be asked of the platform on each call and not remembered from the first.
TEST(WTSServer, TellsApplicationSessionsFromDesktops) {
    FakeSessionPlatform session;
    WTSServer monitor(session);
    {
        // Each block has a capture of its own, so the lines compared are those of one call. The
        // whole vector is compared: an added, missing or reordered trace fails the test.
        qv::test::TraceCapture<char16_t> capture;
        EXPECT_TRUE(monitor.isDesktopSession());
        EXPECT_EQ(capture.sink.lines, (std::vector<std::u16string>{u"WTSQuerySessionInformation dwLength = 2",
                                                                   u"WTSServer::isDesktopSession returns 1"}));
    }
    {
        session.program = u"/usr/bin/xterm";
        qv::test::TraceCapture<char16_t> capture;
        EXPECT_FALSE(monitor.isDesktopSession());
        // The length is in bytes and counts the terminator: the path has 14 UTF-16 units, so (14 +
        // 1) * 2 = 30. The 2 expected above fits the same sum with no characters.
        EXPECT_EQ(capture.sink.lines, (std::vector<std::u16string>{u"WTSQuerySessionInformation dwLength = 30",
                                                                   u"WTSServer::isDesktopSession /usr/bin/xterm",
                                                                   u"WTSServer::isDesktopSession returns 0"}));
    }
    {
        session.program.reset();  // a failed query: an application session, without a trace
        qv::test::TraceCapture<char16_t> capture;
        EXPECT_FALSE(monitor.isDesktopSession());
        EXPECT_TRUE(capture.sink.lines.empty());
    }
}

TEST(WTSServer, StoresNamesLowerCasedAndCut) {
    FakeSessionPlatform session;
    WTSServer monitor(session);
    EXPECT_EQ(monitor.systemProcesses().size(), 23u);
    EXPECT_TRUE(monitor.systemProcesses().contains(u"eventlog.exe"));
    EXPECT_TRUE(monitor.systemProcesses().contains(u"netstrs.exe"));
    monitor.addSystemProcess(u"AVeryLongProgramName.exe");
    // The 23 characters are lower-cased and cut to the first 15, which loses the extension as
    // well.
    EXPECT_TRUE(monitor.systemProcesses().contains(u"averylongprogra"));
}

struct ProcessCase {
    const char* what;
    std::vector<SessionProcess> processes;
    bool userProcess;
};

TEST(WTSServer, LooksOnlyAtProcessesOfItsOwnSession) {
    // The first three names must be among the monitor's built-in ones, as the loop below adds only
    // qvdmp of these four. RDPCLIP.EXE in capitals shows that reported names are matched without
    // regard to case.
    const std::vector<SessionProcess> system = {
        {"c3", u"csrss.exe"}, {"c3", u"winlogon.exe"}, {"c3", u"RDPCLIP.EXE"}, {"c3", u"qvdmp"}};
    // Works on a copy, so that the base list stays the same for each case.
    auto with = [&](std::vector<SessionProcess> more) {
        auto all = system;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const ProcessCase cases[] = {
        {"only system processes and the agent", system, false},
        {"a user program", with({{"c3", u"WORDPAD.EXE"}}), true},
        {"configured names match in any case", with({{"c3", u"NOTEPAD.EXE"}}), false},
        {"a user program in another session", with({{"7", u"notepad.exe"}}), false},
        {"configured names match", with({{"c3", u"notepad.exe"}, {"c3", u"calc.exe"}}), false},
        {"a blank-led configured name does not match", with({{"c3", u"write.exe"}}), true},
        {"a long reported name is looked up uncut", with({{"c3", u"averylongprogramname.exe"}}), true},
        {"the cut stored form matches a reported 15-character name", with({{"c3", u"AVeryLongProgra"}}), false},
    };
    for (const auto& c : cases) {
        // A new fake and monitor for each case keep configured names from carrying over.
        FakeSessionPlatform session;
        session.processList = c.processes;
        WTSServer monitor(session);
        // Names are stored without trimming, so " write.exe" keeps its blank and misses a reported
        // write.exe. The long name is stored as averylongprogra: the reported
        // averylongprogramname.exe is looked up whole and misses, while AVeryLongProgra, 15
        // characters already, matches once lower-cased.
        for (auto name : {u"notepad.exe", u"calc.exe", u" write.exe", u"averylongprogramname.exe", u"qvdmp"})
            monitor.addSystemProcess(name);
        EXPECT_EQ(monitor.hasUserProcess(), c.userProcess) << c.what;
    }
}

// Failing to find out counts as having a user process, so an unreadable list or an unknown session
// is not taken for an idle one.
TEST(WTSServer, KeepsTheSessionWhenProcessesCannotBeListed) {
    FakeSessionPlatform session;
    WTSServer monitor(session);
    session.processList.reset();
    EXPECT_TRUE(monitor.hasUserProcess());
    // The list can be read again but is empty, so no process can account for the true below; it
    // comes from the unknown session alone.
    session.processList = std::vector<SessionProcess>{};
    session.session.reset();
    EXPECT_TRUE(monitor.hasUserProcess());
}

TEST(WTSServer, CountsVisibleWindowsWithBothCornersOffTheScreen) {
    struct WindowCase {
        const char* what;
        TopLevelWindow window;
        bool outside;
    };
    // Rectangles are left, top, right, bottom. The cases put the fake's screen at 1024 by 768 with
    // the right and bottom edges exclusive: a corner at (1023, 767) is still on it, one at (1024,
    // 768) is off.
    const WindowCase cases[] = {
        {"an ordinary window", {true, {100, 100, 500, 400}}, false},
        {"maximised past both corners", {true, {-4, -4, 1028, 772}}, true},
        {"moved entirely off the screen", {true, {-2000, -2000, -1800, -1900}}, true},
        {"hidden and off the screen", {false, {-2000, -2000, -1800, -1900}}, false},
        {"top-left corner on the screen", {true, {0, 0, 2000, 2000}}, false},
        {"bottom-right corner on the screen", {true, {-100, -100, 1023, 767}}, false},
        {"right and bottom edges lie outside", {true, {-100, -100, 1024, 768}}, true},
    };
    for (const auto& c : cases) {
        FakeSessionPlatform session;
        // The ordinary window comes first, so the monitor has to look past it to reach the window
        // under test.
        session.windows = {{true, {10, 10, 20, 20}}, c.window};
        WTSServer monitor(session);
        EXPECT_EQ(monitor.hasWindowOutsideScreen(), c.outside) << c.what;
    }
}

// The fixture tree: session c3 holds the agent (100), Xorg (101), rdpclip.exe
// known only by its command name (102) and a long-named deleted program (103);
// 200 is in session 7, 300 a kernel thread, 400 a service with only an audit session.
std::string fixture() { return std::string(QV_FIXTURES_DIR) + "/proc-session"; }

TEST(ProcSessions, ReadsSessionsAndNamesFromTheFixtureTree) {
    const platform::linux_::ProcSessions proc(fixture());
    EXPECT_EQ(proc.ownSession(), "c3");
    EXPECT_EQ(proc.sessionOf("200"), "7");
    // A process without a session gives nullopt, not an empty name, and process 300 is therefore
    // absent from the list expected below.
    EXPECT_EQ(proc.sessionOf("300"), std::nullopt);
    EXPECT_EQ(proc.sessionOf("400"), "5");
    // The kernel's command name holds at most 15 characters, so this name of 28 has to come from
    // another entry of the process.
    EXPECT_EQ(proc.processName("103"), u"averyverylongprogramname.exe");
    EXPECT_EQ(proc.processName("102"), u"rdpclip.exe");

    const auto processes = proc.processes();
    // Stops the test here when nothing was read, since the loop below dereferences the result.
    ASSERT_TRUE(processes);
    std::vector<std::pair<std::string, std::u16string>> seen;
    for (const auto& p : *processes) seen.emplace_back(p.session, p.name);
    // The order counts too: the processes are expected by ascending id, 100 to 103, then 200 and
    // 400.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::u16string>>{{"c3", u"qvdmp"},
                                                                         {"c3", u"Xorg"},
                                                                         {"c3", u"rdpclip.exe"},
                                                                         {"c3", u"averyverylongprogramname.exe"},
                                                                         {"7", u"notepad.exe"},
                                                                         {"5", u"cron"}}));
    // An unreadable tree gives no list instead of an empty one. The monitor depends on the
    // difference: without a list, hasUserProcess returns true.
    EXPECT_FALSE(platform::linux_::ProcSessions("/nonexistent/proc").processes());
}

TEST(ProcSessions, TheMonitorReadsTheFixtureSession) {
    // The real reader under the monitor; dropLongName leaves out process 103.
    class FixtureSession : public FakeSessionPlatform {
    public:
        explicit FixtureSession(bool dropLongName) : dropLongName_(dropLongName) {}
        std::optional<std::string> ownSession() override { return proc_.ownSession(); }
        std::optional<std::vector<SessionProcess>> processes() override {
            auto all = proc_.processes();
            // Of the fixture's names only the 28-character one exceeds 15, so just process 103
            // goes.
            if (all && dropLongName_) std::erase_if(*all, [](const auto& p) { return p.name.size() > 15; });
            return all;
        }

    private:
        platform::linux_::ProcSessions proc_{fixture()};
        bool dropLongName_;
    };
    for (const bool dropLongName : {false, true}) {
        FixtureSession session(dropLongName);
        WTSServer monitor(session);
        // The agent is itself listed in session c3 and would otherwise count as a user process.
        monitor.addSystemProcess(u"qvdmp");
        EXPECT_TRUE(monitor.hasUserProcess());  // Xorg is not a system process until the settings say so
        // Stored cut to 15 characters, the long name never matches its uncut process name.
        for (auto name : {u"Xorg", u"averyverylongprogramname.exe"}) monitor.addSystemProcess(name);
        // With process 103 kept, the stored averyverylongpr misses it and the result is true. With
        // it dropped, qvdmp, Xorg and rdpclip.exe are all known, and false also needs notepad.exe
        // in session 7 and cron in session 5 to be passed over.
        EXPECT_EQ(monitor.hasUserProcess(), !dropLongName);
    }
}

TEST(LogindLogoff, RunsLoginctlWithTheIdAsOneArgumentAndRefusesOthers) {
    const std::string dir = ::testing::TempDir() + "/logoff";
    std::filesystem::create_directories(dir);
    const std::string program = dir + "/loginctl";
    const std::string record = dir + "/arguments";
    {
        std::ofstream script(program);
        // The quoted "$@" keeps arguments apart and the brackets mark where each begins and ends,
        // so an id split at a blank would show. The stream closes with this block, before the
        // script is run: Linux refuses to execute a file still open for writing.
        script << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > " << record << "\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    // An empty id, shell syntax, a path, a blank and a leading dash, which loginctl could read as
    // an option, must each be refused.
    for (const char* bad : {"", "3; reboot", "../3", "c3 x", "-h", "$(id)"})
        EXPECT_FALSE(platform::linux_::terminateSession(bad, program.c_str())) << bad;
    // Clears any record left in the folder, so the text read below can only come from the accepted
    // call.
    std::filesystem::remove(record);
    ASSERT_TRUE(platform::linux_::terminateSession("c3", program.c_str()));
    // Waiting for the child to exit makes sure the script has finished writing before its record
    // is read.
    int status = 0;
    ::wait(&status);
    std::ifstream in(record);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "[terminate-session]\n[c3]\n");
}

}  // namespace
}  // namespace qv::dm::test
