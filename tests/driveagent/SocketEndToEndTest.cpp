// The agent's protocol server over the real Linux channel (local socket, FIFO
// events, poll) against the qvdmp-peer tool in a child process.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/protocol/ClientMessages.h"
#include "driveagent/channel/ServerChannel.h"
#include "driveagent/codec/Codec.h"
#include "driveagent/platform/linux/FifoEvent.h"
#include "driveagent/platform/linux/PollWaiter.h"
#include "driveagent/platform/linux/RuntimePaths.h"
#include "driveagent/platform/linux/SocketChannel.h"
#include "driveagent/protocol/QVDMServer.h"
#include "tests/driveagent/fakes/RecordingProvider.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/fakes/RecordingSinks.h"
#include "tools/qvdmp-peer/SocketPeer.h"

// Exercises the Linux seams one at a time and then a whole server against a second process. Each
// test gets a fresh temporary directory and session 77 through the environment, which the peer
// tool inherits too. The peer is the listening side and the agent connects, so both helpers that
// start the tool first wait for its socket file. One helper polls the real server while the tool
// walks through its steps; the other puts the test in the agent's place and keeps the raw bytes
// the tool sends. Both give the child one end of a pipe and close their own copy, so that reading
// can reach an end.
extern char** environ;

namespace qv::dm::test {
namespace {

namespace lx = platform::linux_;
using Clock = std::chrono::steady_clock;

// A private runtime directory and session for one test, set in the environment.
struct RuntimeFixture : ::testing::Test {
    std::string root;

    void SetUp() override {
        char pattern[] = "/tmp/qvdmp-test-XXXXXX";
        // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a
        // writable array and is copied to root only afterwards.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        ::setenv("QUORVANE_SESSION_ID", "77", 1);
        ::setenv("QUORVANE_CHANNEL_SOCKET", (root + "/channel.sock").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("QUORVANE_CHANNEL_SOCKET");
        ::unsetenv("QUORVANE_SESSION_ID");
        std::filesystem::remove_all(root);
    }
};

using LinuxSeams = RuntimeFixture;

TEST_F(LinuxSeams, PathsFollowTheEnvironment) {
    EXPECT_EQ(lx::sessionIdFromEnvironment(), 77u);
    // The variable gives the complete path and overrides both arguments; once it is unset, the
    // path is built from the runtime directory, the channel name and the session id.
    EXPECT_EQ(lx::channelSocketPath("QVDMP", 77), root + "/channel.sock");
    ::unsetenv("QUORVANE_CHANNEL_SOCKET");
    EXPECT_EQ(lx::channelSocketPath("QVDMP", 77), root + "/quorvane/QVDMP-77.sock");
    EXPECT_EQ(lx::eventFileName(u"Global\\QVDMP-3-Disconnect"), "QVDMP-3-Disconnect");
    // Behind the Global prefix the slash and the space each become an underscore, so the name
    // stays a single path component and cannot climb out of its folder.
    EXPECT_EQ(lx::eventFileName(u"Global\\../x y"), ".._x_y");
    struct stat st {};
    // The test never makes this folder itself, so finding it shows that the path lookups above
    // created it, open to its owner alone.
    ASSERT_EQ(::stat((root + "/quorvane").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::chmod((root + "/quorvane").c_str(), 0755);  // a directory others may enter is refused
    EXPECT_FALSE(lx::runtimeDirectory());
}

TEST_F(LinuxSeams, WithoutXdgRuntimeDirEveryProcessFindsTheSameUnguessableFolder) {
    const std::string prefix = "quorvane-" + std::to_string(::getuid()) + "-";
    const std::string open = root + "/" + prefix + "0pen00";  // sorts first, but others may enter it
    ::mkdir(open.c_str(), 0755);
    std::ofstream(root + "/" + prefix + "1file1") << "not a folder";
    // The link leads to root, which is itself a folder of mode 0700, so a check that followed
    // links would accept it. Only a look at the entry itself rules it out.
    std::filesystem::create_directory_symlink(root, root + "/" + prefix + "2link2");

    const auto made = lx::fallbackRuntimeDirectory(root);
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->starts_with(root + "/" + prefix)) << *made;
    // The length is root, a slash, the prefix and six more characters: a new folder was made, and
    // none of the three decoys was taken.
    EXPECT_EQ(made->size(), root.size() + 1 + prefix.size() + 6);
    struct stat st {};
    // lstat does not follow links, so the mode read here belongs to the entry itself.
    ASSERT_EQ(::lstat(made->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(lx::fallbackRuntimeDirectory(root), made);  // found again, not made anew

    const std::string earlier = root + "/" + prefix + "000000";  // of ours and first by name: taken
    ::mkdir(earlier.c_str(), 0700);
    // Two folders now qualify, and the first by name wins over the one returned before. Choosing
    // by name rather than by age lets processes that look at the same folder agree.
    EXPECT_EQ(lx::fallbackRuntimeDirectory(root), earlier);

    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", root.c_str(), 1);
    // Without XDG_RUNTIME_DIR the search moves to TMPDIR, and the folder found there is the
    // runtime directory itself, with no quorvane folder inside it.
    EXPECT_EQ(lx::runtimeDirectory(), earlier);
    ::unsetenv("TMPDIR");
    // A base folder that does not exist is an error; it is not created.
    EXPECT_FALSE(lx::fallbackRuntimeDirectory(root + "/missing"));
}

TEST_F(LinuxSeams, OpeningFailsWhenNoPeerListens) {
    lx::SocketChannel channel(77);
    // Nothing has made a socket in the fresh root, so the open fails, and it must leave the
    // channel closed rather than half open.
    EXPECT_FALSE(channel.open("QVDMP"));
    EXPECT_FALSE(channel.isOpen());
}

TEST_F(LinuxSeams, FifoEventIsAutoResetAndWakesThePoll) {
    lx::FifoEvent event;
    ASSERT_TRUE(event.open(u"Global\\QVDMP-77-Disconnect"));
    const lx::PollWaiter waiter;
    // The empty handle in front holds a position without ever being ready, which shows that
    // skipped handles still count in the result.
    const platform::WaitHandle handles[] = {platform::noWaitHandle, event.waitHandle()};
    // The result is 0 for a time-out and otherwise the position counted from one, so the event in
    // the second place gives 2 below. The 99 turns a failed wait into a mismatch.
    EXPECT_EQ(waiter.waitForAny(handles, 0).valueOr(99u), 0u);
    EXPECT_EQ(lx::signalEvent(u"Global\\QVDMP-77-Disconnect"), lx::SignalResult::Delivered);
    EXPECT_EQ(lx::signalEvent(u"Global\\QVDMP-77-Disconnect"), lx::SignalResult::Delivered);
    EXPECT_EQ(waiter.waitForAny(handles, 1000).valueOr(99u), 2u);
    EXPECT_TRUE(event.take().valueOr(false));  // two signals, reported once
    // The fallback is the opposite of the expected value here and in the line above, so an error
    // fails the check instead of passing as an answer.
    EXPECT_FALSE(event.take().valueOr(true));
    event.close();
    // A closed event has no reader on its FIFO, and signalling it must report that instead of
    // blocking.
    EXPECT_EQ(lx::signalEvent(u"Global\\QVDMP-77-Disconnect"), lx::SignalResult::NoListener);
}

// After the client hangs up, each polling step still sleeps in the kernel for
// its whole time-out (so a polling loop never spins), and a reconnect opens
// the channel again and sends the InitMessage over it.
TEST_F(LinuxSeams, AHungUpChannelStillWaitsAndIsReopenedOnReconnect) {
    peer::SocketPeer client;
    client.listen(root + "/channel.sock");
    QVDMServer server(std::make_unique<ServerChannel>());
    // This works on one thread because a local socket's connect completes once the peer listens;
    // the accept may follow later. Listening therefore has to come first.
    ASSERT_TRUE(server.createChannel());
    client.accept(5000);
    client.hangUp();

    constexpr int steps = 5;
    const auto begin = Clock::now();
    for (int i = 0; i < steps; ++i) server.process();
    // Each step waits up to 100 ms; returning at once would take microseconds.
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(steps * 50));

    ASSERT_EQ(lx::signalEvent(ServerChannel::reconnectEventName("QVDMP", 77)), lx::SignalResult::Delivered);
    // A single step takes the event, connects and sends; the bytes wait in the socket until the
    // peer accepts and reads them.
    server.process();
    client.accept(5000);  // the agent connected again
    client.setReadTimeout(5000);
    EXPECT_EQ(readUInt8(client), protocolMajor);  // the start of a new InitMessage
}

// Runs the peer tool with the given steps and polls the server until it ends.
struct PeerRun {
    // The raw waitpid status. The initial -1 does not count as a normal exit for WIFEXITED, so a
    // tool that never started fails the caller's check.
    int status = -1;
    std::string output;
};

// Server and test share this thread: the server advances only through the process calls made here,
// while the tool runs on its own. The tool's output is read after it has ended, so it must fit
// into the pipe's buffer.
PeerRun runPeer(QVDMServer& server, const std::string& socketPath, const std::vector<std::string>& steps) {
    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {QV_PEER_TOOL, "--reply-timeout", "300", "--accept-timeout", "5000"};
    args.insert(args.end(), steps.begin(), steps.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must be complete before this loop; a later
    // insert could move them.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, QV_PEER_TOOL, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    PeerRun run;
    if (spawned != 0) {
        ::close(out[0]);
        return run;
    }

    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // The tool creates the socket when it starts to listen, and an earlier connect would find
    // nothing. A tool that never listens uses up the deadline here, and the polling loop below is
    // then skipped.
    while (!std::filesystem::exists(socketPath) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (server.createChannel()) server.initialiseChannel();

    while (Clock::now() < deadline && ::waitpid(pid, &run.status, WNOHANG) == 0) server.process();
    // A killed tool leaves a signal status, so an overrun shows up as a failed WIFEXITED check
    // together with the output so far.
    if (Clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &run.status, 0);
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    return run;
}

using EndToEnd = RuntimeFixture;

TEST_F(EndToEnd, PeerToolDrivesTheAgentOverTheLocalSocket) {
    qv::test::TraceCapture<char16_t> capture(Information);
    QVDMServer server(std::make_unique<ServerChannel>());
    auto provider = std::make_unique<RecordingProvider>();
    // The server takes ownership of the provider; this pointer only looks at its records and is
    // valid as long as the server lives.
    RecordingProvider* smb = provider.get();
    server.addProvider(u"smb", std::move(provider));

    // The steps mix refused, unanswered and successful requests on one connection. The smb add
    // after the truncated frame shows that a cut frame does not spoil the ones behind it, and the
    // second init shows that a reconnect starts the protocol afresh.
    const PeerRun run = runPeer(server, root + "/channel.sock",
                                {"init",       "1.0",                                                               //
                                 "add",        "id=1",      "uri=ftp://x/y",          "user=bob",   "password=pw",  //
                                 "remove",     "id=42",                                                             //
                                 "add",        "id=2",      "uri=ftp://x/y",          "truncate=2",                 //
                                 "add",        "id=3",      "uri=smb://server/share",                               //
                                 "disconnect", "reconnect",                                                         //
                                 "init",       "1.0",                                                               //
                                 "add",        "id=4",      "uri=ftp://e/f"});
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    const std::string init = "InitMessage version=1.0 entries=1 smb=00\nsent InitReply 1.0\n";
    // The lengths differ by the local name: 16 with an empty one, 18 with the two characters of
    // X:.
    EXPECT_EQ(run.output, "listening " + root + "/channel.sock\nagent connected\n" + init +
                              "AddDeviceReply id=1 length=16 result=1 localName=\"\" flag=0 value=0\n"
                              "no reply\n"
                              "no reply\n"
                              "AddDeviceReply id=3 length=18 result=0 localName=\"X:\" flag=1 value=0\n"
                              "signalled disconnect\nsignalled reconnect\n" +
                              init + "AddDeviceReply id=4 length=16 result=1 localName=\"\" flag=0 value=0\n");

    EXPECT_EQ(smb->removeAllCalls, 1);
    // Only id 3 reaches the provider: the ftp adds have no provider for their scheme, and the
    // truncated one is dropped before that.
    EXPECT_EQ(smb->added, (std::vector<std::uint32_t>{3}));
    std::vector<std::uint32_t> ids;
    for (const auto& e : capture.events.events) ids.push_back(e.id);
    // The ids follow the order of the steps: both complete ftp adds give 0x80000006, with the
    // events of the unknown remove and the truncated add between them. The successful add leaves
    // none.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{0x80000006, 0x80000009, 0xC0000004, 0x80000006}));
    EXPECT_EQ(capture.sink.text.find(u"pw"), std::u16string::npos);
}

// The peer tool with one add step, its standard input fed from input; the
// test plays the agent and keeps the bytes of the frame the tool sends.
struct PasswordRun {
    // Stays empty when the tool ends without listening, which is how the refusals are recognised.
    std::vector<std::uint8_t> frame;
    std::string errors;
    int status = -1;
};

PasswordRun runPeerAdd(const std::string& socketPath, const std::string& passwordArgument, const std::string& input) {
    PasswordRun run;
    int in[2];
    int err[2];
    if (::pipe(in) != 0 || ::pipe(err) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // Without this the child would hold the write end of its own standard input and never see its
    // end, and the case with empty input would hang.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> args = {QV_PEER_TOOL, "--socket", socketPath,      "--reply-timeout", "100",
                                     "add",        "id=1",     "uri=smb://s/x", "user=u",          passwordArgument};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, QV_PEER_TOOL, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(err[1]);
    if (spawned == 0) {
        // The tool may end before it reads its input: what it then says is what counts.
        [[maybe_unused]] const ssize_t written = ::write(in[1], input.data(), input.size());
        ::close(in[1]);
        // The tool listens, or ends at once when it refuses what it was given.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (!std::filesystem::exists(socketPath) && Clock::now() < deadline) {
            // A tool that refuses its arguments ends without making a socket; noticing that here
            // avoids waiting out the ten seconds.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                run.status = status;
                run.errors = qv::test::drain(err[0]);
                return run;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            std::uint8_t buffer[4096];
            // No reply is ever sent, so the tool gives up after its 100 ms and closes the
            // connection; that end of stream marks the frame as complete.
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                run.frame.insert(run.frame.end(), buffer, buffer + n);
        }
        ::close(fd);
        run.status = qv::test::waitUntil(pid, Clock::now() + std::chrono::seconds(10)).value_or(-1);
    } else {
        ::close(in[1]);
    }
    run.errors = qv::test::drain(err[0]);
    // The next run waits for this path to appear, so a leftover file would make it connect before
    // its own tool listens.
    std::filesystem::remove(socketPath);
    return run;
}

TEST_F(EndToEnd, PeerToolTakesThePasswordFromAPrivateFileOrStandardInput) {
    client::AddDeviceFrame expected;
    expected.uri = u"smb://s/x";
    expected.user = "u";
    expected.password = SecretUtf8(std::string("s3cret pass"));
    const std::vector<std::uint8_t> frame = client::encodeAddDevice(expected);
    // The mode is set after writing, which keeps the umask out of it and allows a file that even
    // its owner may only read, such as 0400.
    const auto writeFile = [&](const std::string& name, const std::string& text, mode_t mode) {
        const std::string path = root + "/" + name;
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    };
    // Only the first line is the password. The next file ends its line with a carriage return too,
    // which must not become part of it.
    writeFile("password", "s3cret pass\nsecond line\n", 0600);
    writeFile("password-crlf", "s3cret pass\r\n", 0400);

    struct Case {
        std::string argument;
        std::string input;
        bool warns;
    };
    const Case cases[] = {
        {"password-file=" + root + "/password", "", false},
        {"password-file=" + root + "/password-crlf", "", false},
        {"password-stdin", "s3cret pass\nnext\n", false},
        {"password=s3cret pass", "", true},
    };
    for (const Case& c : cases) {
        const PasswordRun run = runPeerAdd(root + "/peer.sock", c.argument, c.input);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << c.argument << run.errors;
        EXPECT_EQ(run.frame, frame) << c.argument;
        // Arguments show up in the process list, so the password given there works but draws a
        // warning, and the other three ways must stay silent.
        EXPECT_EQ(run.errors.find("warning: password= on the command line") != std::string::npos, c.warns)
            << c.argument << run.errors;
    }

    // A password file that another user could read, or that could be put in
    // place by one, is refused before anything is sent.
    const std::string shared = writeFile("shared", "s3cret pass\n", 0644);
    const std::string group = writeFile("group", "s3cret pass\n", 0640);
    // The link's target is a file accepted above, so the refusal can only come from the link
    // itself.
    ASSERT_EQ(::symlink((root + "/password").c_str(), (root + "/link").c_str()), 0);
    const struct {
        std::string argument;
        std::string error;
    } refused[] = {
        {"password-file=" + shared, "password file " + shared + " is refused: its mode is 644, not 0600"},
        {"password-file=" + group, "password file " + group + " is refused: its mode is 640, not 0600"},
        {"password-file=" + root + "/link", "password file " + root + "/link is refused: it is a symbolic link"},
        {"password-file=" + root, "password file " + root + " is not a regular file"},
        {"password-file=" + root + "/missing", "password file " + root + "/missing: No such file or directory"},
        {"password-stdin", "no password line on standard input"},
    };
    for (const auto& c : refused) {
        const PasswordRun run = runPeerAdd(root + "/peer.sock", c.argument, "");
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << c.argument << run.errors;
        EXPECT_TRUE(run.frame.empty()) << c.argument;
        // The whole error output is compared, so a refusal prints its one reason and nothing else.
        EXPECT_EQ(run.errors, "qvdmp-peer: " + c.error + "\n") << c.argument;
    }
}

}  // namespace
}  // namespace qv::dm::test
