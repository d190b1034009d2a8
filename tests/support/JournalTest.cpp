/*
 * Sends three events through two reporters, one narrow and one UTF-16, to a running journald and
 * compares the fields that journalctl returns. The order matters: private mounts come first, then
 * the daemon, its socket, the environment, the reports and last the reading. If root rights, the
 * programs or the mounts are not available, the test is skipped instead of failing.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "resources/driveagent/DriveAgentMessages.h"
#include "resources/lbagent/LbAgentMessages.h"
#include "support/eventlog/EventLogReporter.h"
#include "support/platform/EventLog.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/JournalFields.h"

namespace qv {
namespace {

constexpr const char* journald = "/lib/systemd/systemd-journald";
constexpr const char* journalctl = "/usr/bin/journalctl";
// Lies under /run, so it names the private journal only after the test has mounted its tmpfs
// there.
constexpr const char* journalDirectory = "/run/log/journal";

bool isDirectory(const char* path) {
    struct stat status {};
    return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// The entries of the private journal whose identifier is one of ours.
std::vector<test::JournalEntry> readOurEntries() {
    // Two matches on the same field are alternatives to journalctl, so entries of either
    // identifier are returned and journald's own messages are left out.
    auto process = test::spawn({journalctl, "--directory", journalDirectory, "--output", "export", "--no-pager",
                                "SYSLOG_IDENTIFIER=qvalbService", "SYSLOG_IDENTIFIER=qvatdm"},
                               true);
    if (process.pid < 0) return {};
    // The output is read before waiting for the exit: the large entry exceeds a pipe's usual
    // capacity, and journalctl would block on a full pipe and never end.
    const std::string text = test::drain(process.output);
    test::waitUntil(process.pid, test::Clock::now() + std::chrono::seconds(10));
    // Malformed output counts as no entries, so a caller that polls simply tries again.
    return test::parseJournalEntries(text).value_or(std::vector<test::JournalEntry>{});
}

// The events go to a real systemd-journald, started by the test in a mount
// namespace of its own over a private /run (and a private /var/log/journal
// where the machine keeps one): the machine's own journal is neither written
// nor read. Read back with journalctl, every field is as sent.
TEST(JournalEventLog, RealJournaldStoresEachEventWithItsFields) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start systemd-journald in a private mount namespace";
    if (::access(journald, X_OK) != 0 || ::access(journalctl, X_OK) != 0)
        GTEST_SKIP() << journald << " or " << journalctl << " missing (Debian package systemd)";
    if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "unshare(CLONE_NEWNS) failed: " << std::strerror(errno);
    // A new namespace can still share mount events with the old one. Without this step, the tmpfs
    // mounted below could also appear over the machine's own /run.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "making the mounts private failed: " << std::strerror(errno);
    std::vector<const char*> mounted;
    for (const char* target : {"/run", "/var/log/journal"}) {
        if (!isDirectory(target)) continue;
        if (::mount("tmpfs", target, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
            // Saved first, because the unmounting below may overwrite errno before the message is
            // built.
            const int error = errno;
            for (const char* m : mounted) ::umount2(m, MNT_DETACH);
            GTEST_SKIP() << "mounting a tmpfs on " << target << " failed: " << std::strerror(error);
        }
        mounted.push_back(target);
    }
    const test::Process daemon = test::spawn({journald}, false);
    // Runs on every way out, including a failed ASSERT, which returns from the test. The daemon is
    // stopped before its directories are unmounted. The references stay valid because daemon and
    // mounted are declared earlier and so are destroyed later.
    struct Cleanup {
        const test::Process& daemon;
        const std::vector<const char*>& mounted;
        ~Cleanup() {
            if (daemon.pid > 0) test::terminate(daemon.pid, std::chrono::seconds(10));
            for (const char* m : mounted) ::umount2(m, MNT_DETACH);
        }
    } cleanup{daemon, mounted};
    ASSERT_GT(daemon.pid, 0);
    // The daemon needs time to start, and events sent before its socket exists could not reach it.
    ASSERT_TRUE(test::eventually([] { return ::access("/run/systemd/journal/socket", F_OK) == 0; },
                                 test::Clock::now() + std::chrono::seconds(10)))
        << "systemd-journald made no socket";

    ::unsetenv("QUORVANE_JOURNAL_SOCKET");
    ::setenv("QUORVANE_SYSLOG", "/nonexistent/syslog", 1);  // the journal must be chosen, not syslog
    {
        const auto lbLog = platform::makeSystemEventLog(lbAgentMessages());
        EventLogReporter<char> lb("qvalbService", *lbLog);
        lb.report(Error, 0x6B, std::vector<std::string_view>{"3", "lb.example", "4000"});
        const auto dmLog = platform::makeSystemEventLog(driveAgentMessages());
        EventLogReporter<char16_t> dm(u"qvatdm", *dmLog);
        // The line break in the second text cannot stand in a NAME=value line, so this event also
        // exercises the form with a length. The accented letter must arrive as the UTF-8 bytes C3
        // A9.
        dm.report(Warning, 0xC000000A, std::vector<std::u16string_view>{u"Z:", u"\\\\srv\\two\nlines \u00e9"});
        lb.report(Error, 0x6B,
                  std::vector<std::string_view>{"1", std::string(1 << 19, 'h'), "4000"});  // sent as a file
    }
    ::unsetenv("QUORVANE_SYSLOG");

    std::vector<test::JournalEntry> entries;
    // Journald stores entries some time after they are sent, hence the polling. The last result
    // stays in entries for the failure message, and the exact count is asserted afterwards so that
    // duplicates fail too.
    ASSERT_TRUE(test::eventually([&] { return (entries = readOurEntries()).size() >= 3; },
                                 test::Clock::now() + std::chrono::seconds(10)))
        << "journalctl shows " << entries.size() << " of the 3 entries";
    ASSERT_EQ(entries.size(), 3u);

    const std::string pid = std::to_string(::getpid());
    const test::JournalEntry& lb = entries[0];
    EXPECT_EQ(lb.at("MESSAGE"), "Had 3 send errors to host lb.example port 4000");
    // Syslog levels: 3 is error and 4, expected for the second event, is warning.
    EXPECT_EQ(lb.at("PRIORITY"), "3");
    EXPECT_EQ(lb.at("SYSLOG_FACILITY"), "1");
    EXPECT_EQ(lb.at("SYSLOG_IDENTIFIER"), "qvalbService");
    EXPECT_EQ(lb.at("QUORVANE_EVENT_ID"), "0x0000006B");
    EXPECT_EQ(lb.at("QUORVANE_INSERTION_1"), "3");
    EXPECT_EQ(lb.at("QUORVANE_INSERTION_2"), "lb.example");
    EXPECT_EQ(lb.at("QUORVANE_INSERTION_3"), "4000");
    EXPECT_EQ(lb.at("_TRANSPORT"), "journal");
    // Journald adds fields with a leading underscore itself, so this confirms which process sent
    // the event.
    EXPECT_EQ(lb.at("_PID"), pid);

    const test::JournalEntry& dm = entries[1];
    EXPECT_EQ(dm.at("MESSAGE"), "Access to \"Z:\" to the network resource \"\\\\srv\\two\nlines \xC3\xA9\" was denied");
    EXPECT_EQ(dm.at("PRIORITY"), "4");
    EXPECT_EQ(dm.at("SYSLOG_IDENTIFIER"), "qvatdm");
    EXPECT_EQ(dm.at("QUORVANE_EVENT_ID"), "0xC000000A");
    EXPECT_EQ(dm.at("QUORVANE_INSERTION_2"), "\\\\srv\\two\nlines \xC3\xA9");
    // The event had two insertion texts, so no field may exist for a third.
    EXPECT_EQ(dm.count("QUORVANE_INSERTION_3"), 0u);

    EXPECT_EQ(entries[2].at("MESSAGE"), "Had 1 send errors to host " + std::string(1 << 19, 'h') + " port 4000");
    EXPECT_EQ(entries[2].at("QUORVANE_EVENT_ID"), "0x0000006B");
}

}  // namespace
}  // namespace qv
