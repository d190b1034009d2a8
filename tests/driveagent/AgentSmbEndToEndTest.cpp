// The qvdmp program, headless, as a session runs it: the qvdmp-peer tool plays
// the client over the channel socket and asks for a share of a real Samba
// server on 127.0.0.1, which GVfs mounts in a private D-Bus session. The peer
// waits at gates (files the test creates) while the test looks at the drive
// link, the share's files, the bookmark and GVfs's mounts; every process the
// test starts is ended by its pid, and the whole run is bounded in time.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/driveagent/SmbTestWorld.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace qv::dm::test {
namespace {

using namespace ::qv::test;

namespace fs = std::filesystem;

constexpr auto runLimit = std::chrono::seconds(60);

std::string lineStartingWith(const std::string& text, const std::string& prefix) {
    const auto begin = text.find(prefix);
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find('\n', begin) - begin);
}

class AgentSmbEndToEnd : public SmbWorldTest {
protected:
    void SetUp() override {
        SmbWorldTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fs::create_directories(root / "registry");
        std::ofstream(root / "sesman.ini") << "[Globals]\n";
        std::ofstream(root / "registry/HKLM.reg")
            << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\Velgrade]\n\"Debug\"=dword:00000003\n";
        // XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS are the world's.
        ::setenv("QUORVANE_SESSION_ID", "92", 1);
        ::setenv("QUORVANE_CHANNEL_SOCKET", (root / "channel.sock").c_str(), 1);
        ::setenv("QUORVANE_REGISTRY", (root / "registry").c_str(), 1);
        ::setenv("QUORVANE_SESMAN_INI", (root / "sesman.ini").c_str(), 1);
        ::setenv("QUORVANE_SYSLOG", (root / "no-syslog").c_str(), 1);
        ::setenv("QUORVANE_JOURNAL_SOCKET", (root / "no-journal").c_str(), 1);
        ::setenv("QUORVANE_SMB_PORT", std::to_string(world_->port()).c_str(), 1);
        ::setenv("QUORVANE_DRIVES", drives.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
    }
    void TearDown() override {
        for (const pid_t pid : started)
            if (pid > 0) terminate(pid, std::chrono::seconds(10));
        for (const char* name :
             {"QUORVANE_SESSION_ID", "QUORVANE_CHANNEL_SOCKET", "QUORVANE_REGISTRY", "QUORVANE_SESMAN_INI",
              "QUORVANE_SYSLOG", "QUORVANE_JOURNAL_SOCKET", "QUORVANE_SMB_PORT", "QUORVANE_DRIVES", "XDG_CONFIG_HOME"})
            ::unsetenv(name);
    }

    Process start(std::vector<std::string> args, bool captureOutput) {
        Process process = spawn(std::move(args), captureOutput);
        started.push_back(process.pid);
        return process;
    }
    // Waits for a process this test started (asking it to end first when told)
    // and forgets it; its exit status, or nullopt when it had to be killed.
    std::optional<int> finish(pid_t pid, Clock::time_point deadline, bool askToEnd = false) {
        std::erase(started, pid);
        if (askToEnd) ::kill(pid, SIGTERM);
        return waitUntil(pid, deadline);
    }
    void openGate(const char* name) const { std::ofstream(root / name) << "go\n"; }

    std::string link() const { return drives + "/H:"; }
    bool linked() const { return fs::is_symlink(fs::symlink_status(link())); }
    std::string bookmarks() const { return readFile(root / "config/gtk-3.0/bookmarks"); }
    // Whether GVfs still has the test's share mounted.
    bool shareMounted() const {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(world_->gvfsFolder(), error))
            if (entry.path().filename().string().find("share=share") != std::string::npos) return true;
        return false;
    }

    qv::test::TempDir root;
    std::string drives = root / "drives";
    std::vector<pid_t> started;
};

TEST_F(AgentSmbEndToEnd, ShareBecomesDriveHIsRenamedRemovedAndDisconnectedAndReconnectSendsInit) {
    const auto deadline = Clock::now() + runLimit;
    const std::string add = "add";
    { std::ofstream(root / "password") << password << "\n"; }  // never on a command line
    fs::permissions(root / "password", fs::perms::owner_read | fs::perms::owner_write);
    const std::vector<std::string> share = {"uri=smb://127.0.0.1/share", "name=H:", "display=Home", "user=root",
                                            "password-file=" + std::string(root / "password")};
    std::vector<std::string> args = {
        QV_PEER_TOOL, "--accept-timeout", "20000", "--reply-timeout", "20000", "init", "1.0", add, "id=1"};
    args.insert(args.end(), share.begin(), share.end());
    for (const char* step : {"wait-file", "GATE/drive-checked", "40000", "remove", "id=1",  //
                             "wait-file", "GATE/removal-checked", "40000", "add", "id=2"})
        args.emplace_back(step);
    args.insert(args.end(), share.begin(), share.end());
    for (const char* step : {"wait-file", "GATE/second-drive-seen", "40000", "disconnect",                 //
                             "wait-file", "GATE/disconnect-checked", "40000", "reconnect", "init", "1.0",  //
                             "hangup", "sleep", "300", "reconnect", "init", "1.0"})
        args.emplace_back(step);
    for (auto& a : args)
        if (a.starts_with("GATE/")) a = root / a.substr(5);
    { std::ofstream(world_->shareFolder() + "/from-server.txt") << "server side"; }

    Process peer = start(args, true);
    ASSERT_GT(peer.pid, 0);
    ASSERT_TRUE(eventually([&] { return fs::exists(root / "channel.sock"); }, deadline));
    Process agent = start({QV_AGENT, "-i", "-logtofile"}, false);
    ASSERT_GT(agent.pid, 0);
    const std::string runtime = world_->path() / "run/quorvane";
    ASSERT_TRUE(eventually([&] { return fs::exists(runtime + "/qvatdm-92.sock"); }, deadline));

    // A second agent in the same session ends at once.
    Process second = start({QV_AGENT}, false);
    const auto secondStatus = finish(second.pid, Clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(secondStatus) << "a second agent kept running";
    EXPECT_TRUE(WIFEXITED(*secondStatus) && WEXITSTATUS(*secondStatus) == 0);

    // H: links to the mounted share: read and written through the link.
    ASSERT_TRUE(eventually([&] { return linked(); }, deadline)) << "H: never appeared";
    EXPECT_EQ(readFile(link() + "/from-server.txt"), "server side");
    { std::ofstream(link() + "/from-drive.txt") << "written through H:"; }
    EXPECT_EQ(readFile(world_->shareFolder() + "/from-drive.txt"), "written through H:");
    struct stat st {};
    ASSERT_EQ(::stat(drives.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The bookmark of H: carries the client's display name after the first rename pass (3 s).
    EXPECT_TRUE(eventually([&] { return bookmarks().find(" Home (H:)\n") != std::string::npos; }, deadline))
        << bookmarks();
    openGate("drive-checked");

    // RemoveDevice: the link, the mount and the bookmark go.
    // The bookmark goes last: wait for all three.
    EXPECT_TRUE(eventually(
        [&] { return !linked() && !shareMounted() && bookmarks().find("(H:)") == std::string::npos; }, deadline))
        << bookmarks();
    openGate("removal-checked");

    // A second add, then the disconnect event removes every drive.
    ASSERT_TRUE(eventually([&] { return linked(); }, deadline)) << "the second H: never appeared";
    EXPECT_TRUE(shareMounted());
    openGate("second-drive-seen");
    EXPECT_TRUE(eventually(
        [&] { return !linked() && !shareMounted() && bookmarks().find("(H:)") == std::string::npos; }, deadline))
        << bookmarks();
    openGate("disconnect-checked");

    const auto peerStatus = finish(peer.pid, deadline);
    const std::string output = drain(peer.output);
    ASSERT_TRUE(peerStatus) << "the peer did not finish in time\n" << output;
    EXPECT_TRUE(WIFEXITED(*peerStatus) && WEXITSTATUS(*peerStatus) == 0) << output;

    EXPECT_TRUE(lineStartingWith(output, "RemoveDeviceReply id=1 ").ends_with(" result=0")) << output;
    const std::string init = "InitMessage version=1.0 entries=1 smb=00\nsent InitReply 1.0\n";
    for (const std::string& expected :
         {"agent connected\n" + init,
          std::string("AddDeviceReply id=1 length=18 result=0 localName=\"H:\" flag=1 value=0\n"),
          std::string("AddDeviceReply id=2 length=18 result=0 localName=\"H:\" flag=1 value=0\n"),
          "signalled reconnect\n" + init,                             // over the same connection
          "hung up\nsignalled reconnect\nagent connected\n" + init})  // the lost channel opened again
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n--- peer output:\n" << output;

    EXPECT_EQ(::waitpid(agent.pid, nullptr, WNOHANG), 0) << "the agent ended before it was asked to";
    finish(agent.pid, Clock::now() + std::chrono::seconds(10), true);
    const std::string log = readFile(runtime + "/QVATDM.log");
    for (const char* line : {"ServerChannel::Disconnect", "ServerChannel::Reconnect", "Reopened the channel"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find("Qv-test"), std::string::npos) << "the password is never logged";
}

// The Samba server stops answering (SIGSTOP) while a second drive of its share
// is being connected: the agent's timers keep ticking, the client's departure
// takes both drives out of sight at once, and once the server answers again
// nothing of them stays mounted.
TEST_F(AgentSmbEndToEnd, AFrozenServerHoldsUpNeitherTheTimersNorTheDeparture) {
    const auto deadline = Clock::now() + runLimit;
    const auto shareOn = [&](const char* letter) {
        return std::vector<std::string>{"uri=smb://127.0.0.1/share", std::string("name=") + letter, "display=Home",
                                        "user=root", std::string("password=") + password};
    };
    std::vector<std::string> args = {
        QV_PEER_TOOL, "--accept-timeout", "20000", "--reply-timeout", "8000", "init", "1.0", "add", "id=1"};
    for (auto& a : shareOn("H:")) args.push_back(a);
    for (const char* step : {"wait-file", "GATE/frozen", "40000", "add", "id=2"}) args.emplace_back(step);
    for (auto& a : shareOn("J:")) args.push_back(a);
    for (const char* step : {"disconnect", "wait-file", "GATE/done", "40000"}) args.emplace_back(step);
    for (auto& a : args)
        if (a.starts_with("GATE/")) a = root / a.substr(5);

    Process peer = start(args, true);
    ASSERT_GT(peer.pid, 0);
    ASSERT_TRUE(eventually([&] { return fs::exists(root / "channel.sock"); }, deadline));
    Process agent = start({QV_AGENT, "-i", "-logtofile"}, false);
    ASSERT_GT(agent.pid, 0);
    const std::string log = world_->path() / "run/quorvane/QVATDM.log";
    ASSERT_TRUE(eventually([&] { return linked(); }, deadline)) << "H: never appeared";

    std::vector<pid_t> frozen;
    const std::function<void(pid_t)> freeze = [&](pid_t pid) {
        if (pid <= 0 || ::kill(pid, SIGSTOP) != 0) return;
        frozen.push_back(pid);
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        for (pid_t child = 0; children >> child;) freeze(child);
    };
    pid_t smbd = 0;
    std::ifstream(world_->path() / "smbd.pid") >> smbd;
    freeze(smbd);
    openGate("frozen");

    // While J: waits for the server: the rename passes of H: (3 s and 6 s
    // after its add) run, and the client's departure is handled.
    const auto after = [&](const std::string& first, const std::string& then) {
        const std::string text = readFile(log);
        const auto at = text.find(first);
        return at != std::string::npos && text.find(then, at) != std::string::npos;
    };
    EXPECT_TRUE(eventually([&] { return after("Device name J:", "timerRename"); }, deadline)) << readFile(log);
    EXPECT_TRUE(eventually([&] { return after("Device name J:", "ServerChannel::Disconnect"); }, deadline));
    EXPECT_TRUE(eventually([&] { return !linked() && bookmarks().find("(H:)") == std::string::npos; },
                           Clock::now() + std::chrono::seconds(10)))
        << "H: stays while its unmount waits for the server";
    EXPECT_FALSE(fs::exists(fs::symlink_status(drives + "/J:")));
    for (const pid_t pid : frozen) ::kill(pid, SIGCONT);

    EXPECT_TRUE(eventually([&] { return !shareMounted(); }, deadline)) << "a mount stayed behind";
    EXPECT_FALSE(fs::exists(fs::symlink_status(drives + "/J:")));
    openGate("done");
    const auto peerStatus = finish(peer.pid, deadline);
    const std::string output = drain(peer.output);
    ASSERT_TRUE(peerStatus) << output;
    EXPECT_NE(output.find("AddDeviceReply id=1 length=18 result=0 localName=\"H:\""), std::string::npos) << output;
    EXPECT_EQ(output.find("AddDeviceReply id=2"), std::string::npos) << "the client left before J: was there";
    finish(agent.pid, Clock::now() + std::chrono::seconds(10), true);
}

}  // namespace
}  // namespace qv::dm::test
