// The qvdmp program, headless, against the qvdmp-peer tool over the local
// channel socket: handshake, AddDevice without a provider, RemoveDevice of an
// unknown device, the disconnect and reconnect events, the log file in the
// private runtime directory (also without XDG_RUNTIME_DIR), a second agent in
// the same session, and settings another user could change left unused.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace qv::dm::test {
namespace {

using namespace ::qv::test;

// The world of one agent run, all of it in a temporary folder. The processes inherit the
// environment set here, so it has to be complete before the first spawn, and a test that changes a
// variable does so before starting its agent.
struct AgentEndToEnd : ::testing::Test {
    qv::test::TempDir root;

    void SetUp() override {
        ::mkdir((root / "run").c_str(), 0700);
        std::filesystem::create_directories(root / "registry");
        // The agent takes the session for a terminal server's because this file exists; the first
        // test checks that its log does not say otherwise.
        std::ofstream(root / "sesman.ini") << "[Globals]\n";
        // Debug 3 turns on the information lines. The tests look for "Created server channel" to
        // see whether these settings were taken.
        std::ofstream(root / "registry/HKLM.reg")
            << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\Velgrade]\n\"Debug\"=dword:00000003\n";
        ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        ::setenv("QUORVANE_SESSION_ID", "91", 1);
        ::setenv("QUORVANE_CHANNEL_SOCKET", (root / "channel.sock").c_str(), 1);
        ::setenv("QUORVANE_REGISTRY", (root / "registry").c_str(), 1);
        ::setenv("QUORVANE_SESMAN_INI", (root / "sesman.ini").c_str(), 1);
        ::setenv("QUORVANE_SYSLOG", (root / "no-syslog").c_str(), 1);
        ::setenv("QUORVANE_JOURNAL_SOCKET", (root / "no-journal").c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
    }
    // The variables name paths in this test's folder, which goes away with the fixture, so they
    // must not reach a later test in the same process.
    void TearDown() override {
        for (const char* name : {"QUORVANE_SESSION_ID", "QUORVANE_CHANNEL_SOCKET", "QUORVANE_REGISTRY",
                                 "QUORVANE_SESMAN_INI", "QUORVANE_SYSLOG", "QUORVANE_JOURNAL_SOCKET"})
            ::unsetenv(name);
    }
};

// The peer plays the client and is started first, since it makes the socket the agent connects to.
// Its steps run in the order of its arguments and its output is compared afterwards, while the
// second agent is tried during the run.
TEST_F(AgentEndToEnd, HeadlessAgentSpeaksToThePeerAndTurnsAwayASecondAgent) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // No provider takes an ftp URI, so the add is refused and id 1 stays unknown to the remove
    // that follows. That remove gets no answer, and the short reply timeout keeps the wait for it
    // to a second and a half.
    Process peer = spawn({QV_PEER_TOOL,
                          "--accept-timeout",
                          "15000",
                          "--reply-timeout",
                          "1500",  //
                          "init",
                          "1.0",  //
                          "add",
                          "id=1",
                          "uri=ftp://server/share",
                          "display=Home",
                          "name=H:",  //
                          "remove",
                          "id=1",  //
                          "disconnect",
                          "sleep",
                          "200",
                          "reconnect",  //
                          "init",
                          "1.0"},
                         true);
    ASSERT_GT(peer.pid, 0);
    while (!std::filesystem::exists(root / "channel.sock") && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    Process agent = spawn({QV_AGENT, "-i", "-LOGTOFILE"}, false);
    ASSERT_GT(agent.pid, 0);
    // The socket carries the session id, 91. Once it is there the first agent holds the session; a
    // second one started earlier could win it instead.
    while (!std::filesystem::exists(root / "run/quorvane/qvatdm-91.sock") && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // A second agent in the session ends at once, without touching the channel.
    Process second = spawn({QV_AGENT, "-log"}, false);
    // No value means that the process was still running when the time was up, so this is checked
    // before the status is taken apart.
    const auto secondStatus = waitUntil(second.pid, Clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(secondStatus);
    EXPECT_TRUE(WIFEXITED(*secondStatus) && WEXITSTATUS(*secondStatus) == 0);

    // The peer ends after its last step, so its output is complete when drained. The agent is
    // stopped before the assertions on the peer, so that a failing one does not leave it running.
    const auto peerStatus = waitUntil(peer.pid, deadline);
    const std::string output = drain(peer.output);
    ::kill(agent.pid, SIGTERM);
    // A limit of its own, as the shared deadline may already be used up. Waiting for the end also
    // lets the agent finish its log before it is read.
    waitUntil(agent.pid, Clock::now() + std::chrono::seconds(10));

    ASSERT_TRUE(peerStatus) << output;
    EXPECT_EQ(WEXITSTATUS(*peerStatus), 0) << output;
    EXPECT_NE(output.find("InitMessage version=1.0 entries=1 smb=00\nsent InitReply 1.0\n"), std::string::npos)
        << output;
    // Result 1 with an empty local name: the reply is 16 long, where one that carries the two
    // characters of "H:" is 18.
    EXPECT_NE(output.find("AddDeviceReply id=1 length=16 result=1 localName=\"\" flag=0 value=0\n"), std::string::npos)
        << output;
    // The "no reply" belongs to the remove. The second InitMessage after the reconnect shows that
    // the agent started the handshake again over the same channel.
    EXPECT_NE(
        output.find("no reply\nsignalled disconnect\nsignalled reconnect\nInitMessage version=1.0 entries=1 smb=00\n"),
        std::string::npos)
        << output;

    // The log file is the user's own, in the private runtime directory.
    const std::string logPath = root / "run/quorvane/QVATDM.log";
    struct stat st {};
    // lstat does not follow links, so a link in the log's place would fail the check for a regular
    // file.
    ASSERT_EQ(::lstat(logPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string log = readFile(logPath);
    EXPECT_EQ(log.find("This is not a terminal server"), std::string::npos);  // QUORVANE_SESMAN_INI names a file
    // One line for each step the peer took, in no checked order.
    for (const char* line :
         {"Created server channel", "Failed to find service provider for add device",
          "Failed to find service provider for remove device", "ServerChannel::Disconnect", "ServerChannel::Reconnect"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find("Logging to"), std::string::npos);  // written before the file sink was registered
}

// Both the plain name and one with a suffix are taken beforehand. The agent has to make a folder
// of its own, log there and still serve the peer.
TEST_F(AgentEndToEnd, AnotherUsersFolderInTmpDoesNotSilenceTheAgent) {
    // Without XDG_RUNTIME_DIR the agent's folder is in TMPDIR, where any user may
    // create what the agent would like to use: folders of its name belonging to
    // somebody else (nobody's where the test may give them away, else folders
    // anybody may enter) must be passed over.
    const std::string tmp = root / "tmp";
    ::mkdir(tmp.c_str(), 0700);
    ::chmod(tmp.c_str(), 01777);
    const std::string uid = std::to_string(::getuid());
    for (const std::string& squat : {tmp + "/quorvane-" + uid, tmp + "/quorvane-" + uid + "-AAAAAA"}) {
        ::mkdir(squat.c_str(), 0777);
        ::chmod(squat.c_str(), 0777);
        // As root the folders are given to another user and closed to others, so the owner alone
        // is wrong with them. Without root they stay the test's own and the open mode is what must
        // put the agent off.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(squat.c_str(), 65534, 65534), 0);
            ::chmod(squat.c_str(), 0700);
        }
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // A destructor does this so that it also happens when an ASSERT leaves the test early.
    struct Restore {
        std::string runtime;
        ~Restore() {
            ::unsetenv("TMPDIR");
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        }
    } restore{root / "run"};

    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Only the arrival of a reply matters here, not its result, so no server has to listen at this
    // address.
    Process peer = spawn({QV_PEER_TOOL, "--accept-timeout", "15000", "--reply-timeout", "5000", "init", "1.0", "add",
                          "id=1", "uri=smb://127.0.0.1/share", "name=H:"},
                         true);
    ASSERT_GT(peer.pid, 0);
    while (!std::filesystem::exists(root / "channel.sock") && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The option is in lower case here and in capitals in the first test: both must work.
    Process agent = spawn({QV_AGENT, "-i", "-logtofile"}, false);
    ASSERT_GT(agent.pid, 0);
    const auto peerStatus = waitUntil(peer.pid, deadline);
    const std::string output = drain(peer.output);
    ::kill(agent.pid, SIGTERM);
    waitUntil(agent.pid, Clock::now() + std::chrono::seconds(10));

    ASSERT_TRUE(peerStatus) << output;
    EXPECT_NE(output.find("InitMessage version=1.0 entries=1 smb=00\n"), std::string::npos) << output;
    EXPECT_NE(output.find("AddDeviceReply id=1 "), std::string::npos) << output;
    // Its own folder: made with a name nobody could guess, user-only, with the log in it.
    std::vector<std::string> own;
    // Owner and mode together leave out the planted folders: as root they belong to 65534,
    // otherwise their mode is 0777. What remains was made by the agent.
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
        struct stat st {};
        const std::string name = entry.path().filename();
        if (name.starts_with("quorvane-") && ::lstat(entry.path().c_str(), &st) == 0 && st.st_uid == ::getuid() &&
            (st.st_mode & 0777) == 0700)
            own.push_back(name);
    }
    // Exactly one: the agent settles on a single folder and does not make another each time it
    // needs one.
    ASSERT_EQ(own.size(), 1u);
    // Six characters follow the user id. The pattern without the id has 16, so with the id 1000
    // the name has 20, as in "quorvane-1000-AbCdEf".
    EXPECT_TRUE(own[0].starts_with("quorvane-" + uid + "-") &&
                own[0].size() == std::string("quorvane--XXXXXX").size() + uid.size())
        << own[0];
    EXPECT_NE(readFile(tmp + "/" + own[0] + "/QVATDM.log").find("Created server channel"), std::string::npos);
}

// The folder itself is private and the user's own, so the link in it is the only thing that can
// make the agent refuse the log.
TEST_F(AgentEndToEnd, ALinkPlantedAsTheLogFileIsNotFollowed) {
    ::mkdir((root / "run/quorvane").c_str(), 0700);
    const std::string victim = root / "victim";
    std::ofstream(victim) << "untouched\n";
    std::filesystem::create_symlink(victim, root / "run/quorvane/QVATDM.log");

    Process agent = spawn({QV_AGENT, "-i", "-logtofile"}, false);  // no peer: the channel cannot be opened
    // Nothing can be waited for, as the test expects that something does not happen. The pause
    // gives the agent time to try to open its log.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(agent.pid, SIGTERM);
    waitUntil(agent.pid, Clock::now() + std::chrono::seconds(10));
    // Neither appended to nor emptied: opening the link for writing could do either.
    EXPECT_EQ(readFile(victim), "untouched\n");
}

// Settings another user could change would steer the agent of every session:
// the agent runs on the defaults (no Debug 3, so no information lines) and
// says why, in its trace and once in its event log.
TEST_F(AgentEndToEnd, SettingsAnotherUserCouldChangeAreNotUsed) {
    const std::string registry = root / "registry";
    const std::string hive = registry + "/HKLM.reg";
    // The test plays the syslog service. The socket is bound before any agent starts, so an event
    // sent while the test waits for the peer is queued here until it is read.
    const int log = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string logPath = root / "syslog";
    // The last byte is left alone and the structure was zeroed, so the path stays terminated even
    // when it is cut.
    std::strncpy(address.sun_path, logPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(log, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::setenv("QUORVANE_SYSLOG", logPath.c_str(), 1);
    // Null where the system has no such user; the message is then expected to give the number.
    const passwd* nobody = ::getpwuid(65534);

    // One way to open the settings to others: open does it, file is the path the agent must blame,
    // and writer is whom it must name. The three pairs differ, so an event left in the socket by
    // an earlier case cannot pass for a later one's.
    struct Case {
        const char* what;
        std::function<void()> open;
        std::string file;
        std::string writer;
        bool needsRoot;
    };
    const Case cases[] = {
        {"the file writable by every user", [&] { ::chmod(hive.c_str(), 0666); }, hive, "every user", false},
        {"the folder writable by every user", [&] { ::chmod(registry.c_str(), 0777); }, registry, "every user", false},
        {"the file of another user", [&] { ASSERT_EQ(::chown(hive.c_str(), 65534, 65534), 0); }, hive,
         std::string("the user ") + (nobody ? nobody->pw_name : "65534"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only root can give a file to another user.
        if (c.needsRoot && ::geteuid() != 0) {
            std::cout << "skipped \"" << c.what << "\": needs root to give the file away\n";
            continue;
        }
        ::chmod(registry.c_str(), 0755);
        ::chmod(hive.c_str(), 0644);
        // Together with the modes above this undoes the previous case, so that each case has a
        // single thing wrong.
        ASSERT_EQ(::chown(hive.c_str(), ::geteuid(), ::getegid()), 0);
        c.open();
        // The log of the previous case would otherwise be searched along with this one's. In the
        // first case there is nothing to remove, which is no error.
        std::filesystem::remove(root / "run/quorvane/QVATDM.log");

        const auto deadline = Clock::now() + std::chrono::seconds(30);
        Process peer = spawn({QV_PEER_TOOL, "--accept-timeout", "15000", "init", "1.0"}, true);
        ASSERT_GT(peer.pid, 0);
        while (!std::filesystem::exists(root / "channel.sock") && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Process agent = spawn({QV_AGENT, "-i", "-logtofile"}, false);
        ASSERT_GT(agent.pid, 0);
        const auto peerStatus = waitUntil(peer.pid, deadline);
        drain(peer.output);
        // The event, as the syslog socket receives it.
        std::string events;
        const std::string event =
            " 0xC000001A The settings in \"" + c.file + "\" are not used: " + c.writer + " can change them";
        // A tenth of a second per receive, so the loop gets to look at its deadline even when no
        // event comes.
        timeval wait{0, 100000};
        ::setsockopt(log, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // Other events may come first, so records are collected until the expected one is among
        // them. Each receive takes one datagram, and the added line end keeps neighbours from
        // running together.
        while (events.find(event) == std::string::npos && Clock::now() < deadline) {
            char record[4096];
            if (const ssize_t n = ::recv(log, record, sizeof record, 0); n > 0)
                events.append(record, static_cast<std::size_t>(n)).append("\n");
        }
        ::kill(agent.pid, SIGTERM);
        waitUntil(agent.pid, Clock::now() + std::chrono::seconds(10));

        // Refusing the settings must not stop the agent: the peer still gets its handshake and
        // ends with 0.
        EXPECT_TRUE(peerStatus && WIFEXITED(*peerStatus) && WEXITSTATUS(*peerStatus) == 0);
        EXPECT_NE(events.find(event), std::string::npos) << events;
        const std::string trace = readFile(root / "run/quorvane/QVATDM.log");
        // The trace has the same sentence as the event, but without quotes around the path.
        EXPECT_NE(trace.find("The settings in " + c.file + " are not used: " + c.writer + " can change them"),
                  std::string::npos)
            << trace;
        EXPECT_EQ(trace.find("Created server channel"), std::string::npos) << trace;  // Debug 3 not taken
    }
    ::close(log);
}

}  // namespace
}  // namespace qv::dm::test
