// The Linux side of the drives: share texts turned into URIs, the bookmarks
// that are the file manager's drive list, the polled timers, the workers of
// the file servers, and the checks the GVfs connections make before anything
// is mounted.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>

#include "driveagent/platform/linux/BookmarkDriveList.h"
#include "driveagent/platform/linux/DrivePaths.h"
#include "driveagent/platform/linux/GioNetworkConnections.h"
#include "driveagent/platform/linux/ServerWorkers.h"
#include "driveagent/platform/linux/SmbUri.h"
#include "support/text/Utf.h"
#include "tests/driveagent/fakes/QueuedDispatcher.h"
#include "tests/support/TempDir.h"

namespace qv::dm::platform::linux_ {
namespace {

namespace ne = netError;

// A file that cannot be opened reads as empty text, so comparing with an empty string does not
// tell a missing file from an empty one. Binary mode keeps line ends as they are, which the
// byte-for-byte comparisons below rely on.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The stream is a temporary, so the text is flushed and the file
// closed before the next statement runs. The parent folder must exist, and a failure to open goes
// unreported.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(SmbUriTest, EscapesEveryPartAndRejectsWhatCannotBeAHostOrShare) {
    struct Case {
        std::u16string remote;
        std::uint16_t port;
        // Empty when the remote must be refused rather than repaired.
        std::optional<std::string> uri;
    };
    // The escaping is checked byte by byte: ü becomes its two UTF-8 bytes %C3%BC, and a typed
    // "%41" becomes "%2541", so that decoding the URI gives back "%41" and not "A". A slash inside
    // the remote counts as a separator like a backslash, a trailing backslash is dropped, and an
    // IPv6 address gets the brackets that keep its colons apart from a port.
    const std::vector<Case> cases = {
        {u"\\\\fileserver\\users", 0, "smb://fileserver/users"},
        {u"\\\\127.0.0.1\\share", 4455, "smb://127.0.0.1:4455/share"},
        {u"\\\\fs.corp.example\\My Docs\\sub/dir", 0, "smb://fs.corp.example/My%20Docs/sub/dir"},
        {u"\\\\fileserver\\users\\", 0, "smb://fileserver/users"},
        {u"\\\\fe80::1\\share", 0, "smb://[fe80::1]/share"},
        {u"\\\\server\\Bücher#1%41;x=y&z", 0, "smb://server/B%C3%BCcher%231%2541%3Bx%3Dy%26z"},
        {u"\\\\server\\a@b\\c", 0, "smb://server/a%40b/c"},
        // Injections through the host: a user, a port, a path, a query.
        {u"\\\\evil@server\\share", 0, std::nullopt},
        {u"\\\\server:445\\share", 0, std::nullopt},
        {u"\\\\server/other\\share", 0, std::nullopt},
        {u"\\\\server?x=1\\share", 0, std::nullopt},
        {u"\\\\server#x\\share", 0, std::nullopt},
        {u"\\\\-server\\share", 0, std::nullopt},
        {u"\\\\\\share", 0, std::nullopt},
        // Names no share or folder can have.
        {u"\\\\server\\..", 0, std::nullopt},
        {u"\\\\server\\share\\..\\other", 0, std::nullopt},
        {u"\\\\server\\share?x", 0, std::nullopt},
        {u"\\\\server\\sh:are", 0, std::nullopt},
        {u"\\\\server\\line\nbreak", 0, std::nullopt},
        {u"\\\\server\\", 0, std::nullopt},
        {u"\\\\server", 0, std::nullopt},
        {u"server\\share", 0, std::nullopt},
        {u"\\\\server\\a\\\\b", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto location = smbLocation(c.remote, c.port);
        SCOPED_TRACE(toUtf8(c.remote));
        // Must stay an ASSERT: past it both sides have a value or neither has, so that *c.uri
        // below is read only when it exists.
        ASSERT_EQ(location.has_value(), c.uri.has_value());
        if (location) {
            EXPECT_EQ(location->uri, *c.uri);
        }
    }
    // The share is the first part after the host; the folders below it appear in the URI but not
    // here.
    EXPECT_EQ(smbLocation(u"\\\\fileserver\\users\\docs", 0)->share, "users");
    // The host is kept in the bracketed form in which it stands in the URI.
    EXPECT_EQ(smbLocation(u"\\\\fe80::1\\share", 0)->host, "[fe80::1]");
}

// Port 0 means that no port goes into the URI, as the table above shows. A text that is not wholly
// a number from 1 to 65535 gives the same 0 as no setting: "65536" is one too high for 16 bits,
// and "44x" must not be read as 44.
TEST(SmbUriTest, ThePortComesOnlyFromTheSetting) {
    for (const auto& [text, port] : std::vector<std::pair<const char*, std::uint16_t>>{
             {"4455", 4455}, {"", 0}, {"0", 0}, {"65536", 0}, {"44x", 0}, {"-1", 0}}) {
        ::setenv("QUORVANE_SMB_PORT", text, 1);
        EXPECT_EQ(configuredSmbPort(), port) << text;
    }
    ::unsetenv("QUORVANE_SMB_PORT");
    // The variable belongs to the process, so it is removed before the last check and cannot leak
    // into later tests.
    EXPECT_EQ(configuredSmbPort(), 0);
}

// The order of the members matters: both paths are made from dir, and list is built from both
// paths, so dir has to come first and goes last.
struct BookmarkDriveListTest : ::testing::Test {
    qv::test::TempDir dir;
    std::string drives = dir / "drives";
    std::string file = dir / "config/gtk-3.0/bookmarks";
    BookmarkDriveList list{file, drives};
    // One bookmark with a label, one of another scheme and one without a label. The tests compare
    // these lines byte for byte, so a change to a user's line shows up even where its meaning
    // stays the same.
    std::string userLines = "file:///home/anna/Music Music\nsftp://host/path\nfile:///home/anna/Code\n";

    // mkdir makes one level at a time, so config has to exist before gtk-3.0. The bookmarks file
    // itself is left to the tests.
    void SetUp() override {
        ::mkdir((dir / "config").c_str(), 0700);
        ::mkdir((dir / "config/gtk-3.0").c_str(), 0700);
    }
};

TEST_F(BookmarkDriveListTest, AddsRenamesAndRemovesDriveBookmarksAndKeepsTheUserOnes) {
    writeFile(file, userLines);
    ::chmod(file.c_str(), 0640);
    // The letter is in upper case although the first add() below passes "h:": the bookmark's URI
    // is built from the normalised name.
    const std::string h = "file://" + drives + "/H:";
    ASSERT_TRUE(list.add(u"h:", u"users on 'fileserver' (H:)"));
    ASSERT_TRUE(list.add(u"J:", u"data on 'fileserver' (J:)"));
    // New bookmarks go after the user's lines in the order of the calls, each as the URI, a space
    // and the label.
    EXPECT_EQ(readFile(file),
              userLines + h + " users on 'fileserver' (H:)\nfile://" + drives + "/J: data on 'fileserver' (J:)\n");

    // The file has five lines by now, of which items() returns the two that point into the drives
    // folder.
    const auto items = list.items();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].displayName, u"users on 'fileserver' (H:)");

    // A line break in the new name would start a bookmark of its own, here one for /etc. The
    // expected text has a space in its place and the drive letter added back, so the name stays
    // one line and H: can still be told from the other drives.
    ASSERT_TRUE(list.rename((*items)[0], u"Home\nfile:///etc injected"));
    EXPECT_EQ(readFile(file),
              userLines + h + " Home file:///etc injected (H:)\nfile://" + drives + "/J: data on 'fileserver' (J:)\n");
    EXPECT_EQ(list.items()->at(0).displayName, u"Home file:///etc injected (H:)");

    // Once both drives are gone, the file must equal the text written at the start, with no blank
    // line left over.
    ASSERT_TRUE(list.remove(u"H:"));
    ASSERT_TRUE(list.remove(u"J:"));
    EXPECT_EQ(readFile(file), userLines);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits. 0640 was chosen before the first add() because it differs
    // from the 0600 of a newly made file, so a rewrite that lost the old mode would be noticed.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its permissions";
}

// The folder that SetUp made is removed first, so add() has to create the folder as well as the
// file.
TEST_F(BookmarkDriveListTest, CreatesAMissingFileForTheUserOnly) {
    ::rmdir((dir / "config/gtk-3.0").c_str());
    // A missing file counts as a list without drives and not as an error.
    EXPECT_TRUE(list.items()->empty());
    ASSERT_TRUE(list.add(u"H:", u"users on 'fileserver' (H:)"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(list.items()->size(), 1u);
}

// The item given here names a file outside the drives folder. The rename has to fail and leave the
// file as it was.
TEST_F(BookmarkDriveListTest, RenamesOnlyItsOwnBookmarks) {
    writeFile(file, userLines);
    EXPECT_FALSE(list.rename({u"file:///home/anna/Code", u""}, u"Mine"));
    EXPECT_EQ(readFile(file), userLines);
}

TEST(DrivePathsTest, TheDrivesFolderIsTheUsersAloneAndTheBookmarksFollowXdg) {
    qv::test::TempDir dir;
    const std::string drives = dir / "drives";
    ::setenv("QUORVANE_DRIVES", drives.c_str(), 1);
    // The folder does not exist until this call, which creates it; the stat below depends on that.
    EXPECT_EQ(drivesDirectory(), drives);
    struct stat st {};
    ASSERT_EQ(::stat(drives.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::chmod(drives.c_str(), 0755);
    // An existing folder is checked too: with mode 0755 the function returns no path at all.
    EXPECT_FALSE(drivesDirectory()) << "a folder others may enter is refused";
    ::unsetenv("QUORVANE_DRIVES");

    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string saved = config ? config : "";
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(bookmarksFilePath(), "/cfg/gtk-3.0/bookmarks");
    // The pointer is used here only to tell an unset variable from an empty one, so that the
    // environment is put back exactly as it was.
    if (config) {
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

// Jobs that wait on it, as on a file server that does not answer, until it opens.
class Gate {
public:
    // A test that ends early on a failed ASSERT never reaches its own open(); without this the
    // waiting jobs would never finish.
    ~Gate() { open(); }
    void open() {
        // Only the first call sets the promise, since a second set_value would throw. The tests
        // open the gate themselves and the destructor opens it again.
        if (!opened_.exchange(true)) promise_.set_value();
    }
    void wait() const { future_.wait(); }

private:
    std::promise<void> promise_;
    // Made from promise_, which therefore has to be declared above it. The future is shared
    // because several jobs may wait on one gate.
    std::shared_future<void> future_ = promise_.get_future().share();
    std::atomic<bool> opened_ = false;
};

struct ServerWorkersTest : ::testing::Test {
    // Declared before workers, which refers to it and so must be destroyed first.
    qv::dm::test::QueuedDispatcher dispatcher;
    std::vector<std::string> followed;  // on the test's thread, in order
    ServerWorkers workers{dispatcher};
    Gate frozen;  // opened before the workers go, which wait for their jobs

    // Returns whether the job was accepted. The outer function runs on a worker and may block
    // there; the function it returns is run through the dispatcher and records the name, so
    // followed needs no lock.
    bool run(const std::string& server, const std::string& name, bool freezes = false) {
        return workers.run(server, [this, name, freezes]() -> BackgroundWorker::Then {
            if (freezes) frozen.wait();
            return [this, name] { followed.push_back(name); };
        });
    }
    // count is the total since the test began, not the number of new entries. The time limit turns
    // a job that never finishes into a failed expectation instead of a hang.
    bool settle(std::size_t count) {
        return dispatcher.runUntil([&] { return followed.size() >= count; }, std::chrono::seconds(10));
    }
};

// The gate stays shut while the jobs of the other server run to their end, which could not happen
// if the servers shared one worker or one queue.
TEST_F(ServerWorkersTest, AFrozenServerHoldsUpOnlyItsOwnJobs) {
    ASSERT_TRUE(run("frozen", "frozen mount", true));
    ASSERT_TRUE(run("FROZEN", "frozen unmount"));  // the same server: it waits its turn
    ASSERT_TRUE(run("other", "other mount"));
    ASSERT_TRUE(run("other", "other unmount"));
    EXPECT_TRUE(settle(2));
    EXPECT_EQ(followed, (std::vector<std::string>{"other mount", "other unmount"}));

    frozen.open();
    EXPECT_TRUE(settle(4));
    // The unmount was accepted while the mount was stuck and still follows it: jobs of one server
    // keep their order.
    EXPECT_EQ(followed, (std::vector<std::string>{"other mount", "other unmount", "frozen mount", "frozen unmount"}));
}

TEST_F(ServerWorkersTest, JobsOfOneServerAndServersAreBounded) {
    // The first job blocks its worker and the others queue up behind it, and the running job
    // counts towards the limit as well.
    for (std::size_t i = 0; i < ServerWorkers::maxJobsPerServer; ++i)
        ASSERT_TRUE(run("frozen", "frozen " + std::to_string(i), true)) << i;
    EXPECT_FALSE(run("frozen", "one too many")) << "a server's unfinished jobs are bounded";
    // Starts at 1 because "frozen" already occupies one of the maxServers places.
    for (std::size_t i = 1; i < ServerWorkers::maxServers; ++i)
        ASSERT_TRUE(run("slow" + std::to_string(i), "slow", true)) << i;
    EXPECT_FALSE(run("new", "new")) << "every worker is busy";

    frozen.open();
    // The jobs accepted so far: maxJobsPerServer of "frozen" and one for each of the maxServers -
    // 1 slow servers. The two refused jobs must not show up.
    EXPECT_TRUE(settle(ServerWorkers::maxJobsPerServer + ServerWorkers::maxServers - 1));
    EXPECT_TRUE(run("new", "new")) << "an idle worker makes room";
    EXPECT_TRUE(run("frozen", "again"));
    // followed grows only while the dispatcher runs, so its size here is still the old total; the
    // 2 stands for the two jobs accepted just above.
    EXPECT_TRUE(settle(followed.size() + 2));
}

// What the GVfs connections refuse before anything is mounted: these
// answers come before the call returns.
struct GioNetworkConnectionsTest : ::testing::Test {
    qv::test::TempDir dir;
    std::string drives = dir / "drives";
    BookmarkDriveList bookmarks{dir / "bookmarks", drives};
    qv::dm::test::QueuedDispatcher dispatcher;
    // Built from the drives path, a pointer to bookmarks and the dispatcher, so all of these are
    // declared before it and outlive it.
    GioNetworkConnections connections{drives, &bookmarks, 0, dispatcher, 2000};

    using Result = Expected<void, std::uint32_t>;
    // The callback writes to a local variable, so this helper suits only requests answered before
    // the call returns. If no answer came, 0xFFFFFFFF is returned, which fails the comparison with
    // the expected code.
    Result add(const NetResource& resource) {
        std::optional<Result> answer;
        connections.addConnection(resource, std::nullopt, std::nullopt, [&](Result r) { answer.emplace(r); });
        return answer.value_or(Unexpected(0xFFFFFFFFu));
    }
    Result cancel(std::u16string_view name, bool force) {
        std::optional<Result> answer;
        connections.cancelConnection(name, force, [&](Result r) { answer.emplace(r); });
        return answer.value_or(Unexpected(0xFFFFFFFFu));
    }

    void SetUp() override { ::mkdir(drives.c_str(), 0700); }
    // The default remote is a valid share, so that a refusal in a test comes from the drive name
    // unless the test passes another remote.
    NetResource share(std::u16string localName, std::u16string remote = u"\\\\server\\share") {
        NetResource r;
        r.localName = std::move(localName);
        r.remoteName = std::move(remote);
        return r;
    }
    // Names in the temporary folder and in the drives folder, sorted because directory_iterator
    // gives no fixed order. Two calls can then be compared to see whether anything was created or
    // removed.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
        for (const auto& e : std::filesystem::directory_iterator(drives)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(GioNetworkConnectionsTest, AcceptsOnlyOneLetterAndAColonAsADriveName) {
    const auto before = entries();
    // Besides wrong lengths and path tricks, the list holds "Ä:", a letter outside A to Z, and
    // "H;", which has the right length but not the colon.
    for (const std::u16string name : {u"", u"H", u"HH:", u"..", u"../H:", u"/tmp/x:", u"1:", u"H:\\", u"Ä:", u"H;"}) {
        SCOPED_TRACE(toUtf8(name));
        EXPECT_EQ(add(share(name)).error(), ne::badDevice);
        EXPECT_EQ(cancel(name, true).error(), ne::badDevice);
    }
    EXPECT_EQ(entries(), before) << "a refused name touches nothing";
}

TEST_F(GioNetworkConnectionsTest, RefusesATakenLetterABadShareAndAnotherDeviceType) {
    // The target does not exist, yet the link alone makes the letter taken. It is also made and
    // looked up under "h:" to show that both spellings lead to the same entry.
    ASSERT_EQ(::symlink("/nowhere", connections.linkPath(u"h:").c_str()), 0);
    EXPECT_EQ(connections.linkPath(u"h:"), drives + "/H:");
    EXPECT_EQ(add(share(u"h:")).error(), ne::alreadyAssigned);
    // J: is free, so the refusal can only come from the share.
    EXPECT_EQ(add(share(u"J:", u"\\\\evil@server\\share")).error(), ne::badNetName);
    NetResource printer = share(u"J:");
    printer.type = 2;
    EXPECT_EQ(add(printer).error(), ne::badDevType);
}

TEST_F(GioNetworkConnectionsTest, CancelsOnlyConnectedDrives) {
    EXPECT_EQ(cancel(u"K:", false).error(), ne::notConnected);
    // A link left behind by an earlier run is removed with its bookmark.
    ASSERT_EQ(::symlink("/nowhere", connections.linkPath(u"K:").c_str()), 0);
    ASSERT_TRUE(bookmarks.add(u"K:", u"old on 'server' (K:)"));
    // The lower-case name finds both the link and the bookmark of K:, and no force is needed.
    EXPECT_TRUE(cancel(u"k:", false));
    struct stat st {};
    // lstat looks at the link itself. stat would follow it to /nowhere and fail even if the link
    // were still there.
    EXPECT_NE(::lstat(connections.linkPath(u"K:").c_str(), &st), 0);
    EXPECT_TRUE(bookmarks.items()->empty());
}

}  // namespace
}  // namespace qv::dm::platform::linux_
