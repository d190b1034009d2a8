// The network drive provider against a real Samba server on 127.0.0.1, inside
// a private D-Bus session whose GVfs daemons mount the share through FUSE.
// smb-test-env.sh starts and ends that world; every mount is bounded by the
// connections' time-out and the whole program by the test's time-out.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/protocol/ClientMessages.h"
#include "driveagent/platform/linux/BookmarkDriveList.h"
#include "driveagent/platform/linux/GioMount.h"
#include "driveagent/platform/linux/GioNetworkConnections.h"
#include "driveagent/smb/SMBHandler.h"
#include "support/text/Utf.h"
#include "tests/driveagent/AddDeviceRequests.h"
#include "tests/driveagent/SmbTestWorld.h"
#include "tests/driveagent/fakes/FakeTimers.h"
#include "tests/driveagent/fakes/QueuedDispatcher.h"
#include "tests/support/TempDir.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv::dm::test {
namespace {

namespace fs = std::filesystem;
using platform::linux_::BookmarkDriveList;
using platform::linux_::GioNetworkConnections;

constexpr int mountTimeoutMs = 15000;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SmbIntegrationTest : public SmbWorldTest {
protected:
    void SetUp() override {
        SmbWorldTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fs::create_directories(drives);
        fs::permissions(drives, fs::perms::owner_all);
    }

    std::uint8_t add(std::uint32_t id, const char16_t* drive, const std::u16string& share, const std::string& user,
                     const std::string& secret, AttachedDevice& result) {
        client::AddDeviceFrame frame;
        frame.deviceId = id;
        frame.uri = u"smb://127.0.0.1/" + share;
        frame.deviceName = drive;
        frame.displayName = u"Home";
        frame.user = user;
        frame.password = SecretUtf8(std::string(secret));
        AddDeviceRequest request = requestOf(frame);
        return addThrough(smb, request, result, wait);
    }
    // Runs the outcomes that come back from the worker until the condition holds.
    bool settle(const std::function<bool()>& condition) {
        return dispatcher.runUntil(condition, std::chrono::milliseconds(mountTimeoutMs * 2));
    }
    const std::function<void(const bool&)> wait = [this](const bool& answered) { settle([&] { return answered; }); };
    std::string link(const char* drive) const { return drives + "/" + drive; }
    bool shareMounted() const {
        return platform::linux_::mountRootOf("smb://127.0.0.1:" + std::to_string(port_) + "/share").has_value();
    }
    std::string shareFolder() const { return world_->shareFolder(); }

    qv::test::TraceCapture<char16_t> capture{Information};
    qv::test::TempDir local;
    std::string drives = local / "drives";
    BookmarkDriveList bookmarks{local / "gtk-3.0/bookmarks", drives};
    QueuedDispatcher dispatcher;
    GioNetworkConnections connections{drives, &bookmarks, port_, dispatcher, mountTimeoutMs};
    FakeTimers timers;
    SMBHandler smb{connections, timers, bookmarks};
};

// The server lets anonymous users list its shares (Samba's default): a wrong
// password is told apart from a share the user may not use all the same.
TEST_F(SmbIntegrationTest, RefusedPasswordMissingShareAndAnonymousAccessFailWithTheirEvents) {
    struct Case {
        const char* name;
        std::u16string share;
        std::string user;
        std::string secret;
        std::uint32_t event;
    };
    const std::vector<Case> cases = {
        {"wrong password", u"share", "root", "wrong", 0xC0000014},
        {"missing share", u"nosuch", "root", password, 0xC000000E},
        {"anonymous", u"share", "", "", 0xC000000A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture.events.events.clear();
        AttachedDevice result;
        EXPECT_EQ(add(1, u"J", c.share, c.user, c.secret, result), 1);
        EXPECT_EQ(result.localName, u"");
        ASSERT_EQ(capture.events.events.size(), 1u);
        EXPECT_EQ(capture.events.events[0].id, c.event);
        EXPECT_EQ(capture.events.events[0].strings[0], u"J:");
        EXPECT_EQ(capture.events.events[0].strings[1], u"\\\\127.0.0.1\\" + c.share);
        EXPECT_FALSE(fs::exists(fs::symlink_status(link("J:"))));
    }
    EXPECT_EQ(capture.sink.text.find(u"Qv-test"), std::u16string::npos) << "the password is never traced";
}

TEST_F(SmbIntegrationTest, ADriveIsReadableWritableBookmarkedRenamedAndUnmounted) {
    { std::ofstream(shareFolder() + "/from-server.txt") << "server side"; }
    AttachedDevice result;
    ASSERT_EQ(add(1, u"H", u"share", "root", password, result), 0);
    EXPECT_EQ(result.localName, u"H:");
    ASSERT_TRUE(fs::is_symlink(link("H:")));
    EXPECT_EQ(readFile(link("H:") + "/from-server.txt"), "server side");
    { std::ofstream(link("H:") + "/from-drive.txt") << "written through H:"; }
    EXPECT_EQ(readFile(shareFolder() + "/from-drive.txt"), "written through H:");

    auto items = bookmarks.items();
    ASSERT_TRUE(items && items->size() == 1);
    EXPECT_EQ(items->at(0).displayName, u"share on '127.0.0.1' (H:)");
    timers.advance(SMBHandler::renameIntervalMs);
    EXPECT_EQ(bookmarks.items()->at(0).displayName, u"Home (H:)");

    // A second drive of the same share uses the same mount.
    ASSERT_EQ(add(2, u"J", u"share", "root", password, result), 0);
    EXPECT_EQ(removeThrough(smb, 1, 0, wait), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link("H:"))));
    EXPECT_EQ(readFile(link("J:") + "/from-server.txt"), "server side");
    EXPECT_TRUE(shareMounted());

    smb.removeAll();
    EXPECT_FALSE(fs::exists(fs::symlink_status(link("J:"))));
    EXPECT_TRUE(bookmarks.items()->empty());
    EXPECT_TRUE(settle([&] { return !shareMounted(); }));

    // After a removal the letter is free again; removeAll unmounts it too.
    ASSERT_EQ(add(3, u"H", u"share", "root", password, result), 0);
    EXPECT_TRUE(shareMounted());
    smb.removeAll();
    EXPECT_TRUE(settle([&] { return !shareMounted(); }));
}

// The share is mounted with root's password; another drive of it with another
// password would get the same mount from GVfs, so it is refused as Windows refuses it.
TEST_F(SmbIntegrationTest, ASecondDriveOfAMountedShareNeedsTheSameCredentials) {
    AttachedDevice result;
    ASSERT_EQ(add(1, u"H", u"share", "root", password, result), 0);
    capture.events.events.clear();
    EXPECT_EQ(add(2, u"J", u"share", "root", "wrong", result), 1);
    ASSERT_EQ(capture.events.events.size(), 1u);
    EXPECT_EQ(capture.events.events[0].id, 0xC0000017u);  // no event of its own: the unknown error's
    EXPECT_EQ(capture.events.events[0].strings[2], u"1219");
    EXPECT_FALSE(fs::exists(fs::symlink_status(link("J:"))));
    EXPECT_EQ(add(3, u"J", u"share", "", "", result), 1);  // anonymous is other credentials too
    EXPECT_EQ(add(4, u"J", u"share", "root", password, result), 0);
    smb.removeAll();
    EXPECT_TRUE(settle([&] { return !shareMounted(); }));
}

// Stops (SIGSTOP) the Samba server and every process it forked, so that it
// answers nothing, and lets it go on when the test ends.
class FrozenServer {
public:
    explicit FrozenServer(const fs::path& world) {
        std::ifstream(world / "smbd.pid") >> main_;
        freeze(main_);
    }
    ~FrozenServer() { thaw(); }
    FrozenServer(const FrozenServer&) = delete;
    FrozenServer& operator=(const FrozenServer&) = delete;
    void thaw() {
        for (const pid_t pid : stopped_) ::kill(pid, SIGCONT);
        stopped_.clear();
    }

private:
    void freeze(pid_t pid) {
        if (pid <= 0 || ::kill(pid, SIGSTOP) != 0) return;
        stopped_.push_back(pid);
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        for (pid_t child = 0; children >> child;) freeze(child);
    }
    pid_t main_ = 0;
    std::vector<pid_t> stopped_;
};

// A file server that answers nothing holds up nothing the user sees: the
// drives' links go at once while their unmounts wait, and an add in flight is
// given up by the disconnect and leaves no drive.
TEST_F(SmbIntegrationTest, AFrozenServerHoldsUpNothingTheUserSees) {
    AttachedDevice result;
    ASSERT_EQ(add(1, u"J", u"share", "root", password, result), 0);
    {
        FrozenServer frozen(world_->path());
        smb.removeAll();
        EXPECT_FALSE(fs::exists(fs::symlink_status(link("J:")))) << "the link goes before the unmount";
        EXPECT_TRUE(bookmarks.items()->empty());
        EXPECT_TRUE(shareMounted()) << "the unmount waits for the server";
    }
    EXPECT_TRUE(settle([&] { return !shareMounted(); }));

    FrozenServer frozen(world_->path());
    bool answered = false;
    std::uint8_t answer = 0xFF;
    client::AddDeviceFrame frame;
    frame.deviceId = 2;
    frame.uri = u"smb://127.0.0.1/share";
    frame.deviceName = u"H";
    frame.user = "root";
    frame.password = SecretUtf8(std::string(password));
    AddDeviceRequest request = requestOf(frame);
    smb.addDevice(request, [&](Expected<AttachedDevice, std::uint8_t> added) {
        answered = true;
        answer = added ? 0 : added.error();
    });
    // The mount reaches the frozen server and waits there, on the worker.
    dispatcher.runUntil([&] { return answered; }, std::chrono::seconds(1));
    EXPECT_FALSE(answered);
    smb.removeAll();  // the client leaves
    EXPECT_TRUE(answered) << "the disconnect gives the add up at once";
    EXPECT_EQ(answer, 1);
    frozen.thaw();
    // The worker ends the given-up mount (a cancelled mount has 5 s to report back).
    dispatcher.runUntil([] { return false; }, std::chrono::seconds(6));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link("H:"))));
    EXPECT_FALSE(shareMounted());
}

// Each file server has its worker: a drive of another server is answered
// while the mount on the frozen one still waits (nothing listens on
// 127.0.0.2, so it fails at once).
TEST_F(SmbIntegrationTest, AFrozenServerHoldsUpNoOtherServersDrive) {
    using Result = Expected<void, std::uint32_t>;
    const auto resource = [](const char16_t* drive, const std::u16string& host) {
        platform::NetResource r;
        r.localName = drive;
        r.remoteName = u"\\\\" + host + u"\\share";
        return r;
    };
    std::optional<Result> frozenAnswer, otherAnswer;
    FrozenServer frozen(world_->path());
    connections.addConnection(resource(u"H:", u"127.0.0.1"), SecretText(toUtf16(password)), u"root",
                              [&](Result r) { frozenAnswer.emplace(r); });
    connections.addConnection(resource(u"K:", u"127.0.0.2"), std::nullopt, std::nullopt,
                              [&](Result r) { otherAnswer.emplace(r); });
    EXPECT_TRUE(settle([&] { return otherAnswer.has_value(); }));
    ASSERT_TRUE(otherAnswer.has_value());
    EXPECT_EQ(otherAnswer->error(), platform::netError::badNetPath);
    EXPECT_FALSE(frozenAnswer.has_value()) << "the frozen server's mount still waits";

    connections.cancelPendingAdds();
    frozen.thaw();
    dispatcher.runUntil([] { return false; }, std::chrono::seconds(6));  // the given-up mount ends
    EXPECT_FALSE(shareMounted());
}

// A drive that reappears right after its unmount is linked only once it
// reads: whatever opens it the moment the link is there gets its files.
TEST_F(SmbIntegrationTest, ADriveAddedAgainRightAfterItsRemovalReadsAtOnce) {
    { std::ofstream(shareFolder() + "/from-server.txt") << "server side"; }
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        AttachedDevice result;
        ASSERT_EQ(add(static_cast<std::uint32_t>(round), u"H", u"share", "root", password, result), 0);
        EXPECT_EQ(readFile(link("H:") + "/from-server.txt"), "server side");
        smb.removeAll();
    }
    EXPECT_TRUE(settle([&] { return !shareMounted(); }));
}

// Runs last: it stops the server.
TEST_F(SmbIntegrationTest, ZStoppedServerIsABadNetworkPath) {
    stopWorld("stop-smbd");
    AttachedDevice result;
    EXPECT_EQ(add(1, u"H", u"share", "root", password, result), 1);
    ASSERT_EQ(capture.events.events.size(), 1u);
    EXPECT_EQ(capture.events.events[0].id, 0xC0000018u);
    EXPECT_NE(
        std::find(capture.sink.lines.begin(), capture.sink.lines.end(), u"Add device failed with ERROR_BAD_NETPATH"),
        capture.sink.lines.end());
}

}  // namespace
}  // namespace qv::dm::test

// GIO's D-Bus name watching (GVfs's client side) keeps a few bytes for the life
// of the process. The leak checker is told so, with whole stacks to tell those
// allocations from ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libgio-2.0.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
