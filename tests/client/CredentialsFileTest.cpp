/*
 * Runs readCredentialsFile on real files in a temporary directory, for what it parses and for what
 * it refuses. Each case writes the single file "credentials" afresh with its own text and mode,
 * then passes its path and the uid that has to own it. Error texts are compared whole, path
 * included, so rewording one in the reader fails here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/freerdp/CredentialsFile.h"
#include "tests/support/TempDir.h"

namespace qv::dm::client {
namespace {

class CredentialsFileTest : public ::testing::Test {
protected:
    std::string write(const std::string& text, mode_t mode = 0600) {
        const auto path = (dir.path() / "credentials").string();
        // A leftover file of mode 0400 could not be opened for writing by an ordinary user, so
        // each call starts from a new one.
        std::filesystem::remove(path);
        // The stream is a temporary, closed at the end of this statement, so the text is on file
        // before the mode changes and the reader opens it.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }
    qv::test::TempDir dir;
};

TEST_F(CredentialsFileTest, ReadsUserAndPassword) {
    const auto read =
        readCredentialsFile(write("# shares\nusername = alice\n\npassword =  Qv-test pass 1 \r\n"), ::getuid());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->user, "alice");
    EXPECT_EQ(read->password.view(), "Qv-test pass 1");
    // Mode 0400 is stricter than 0600 and accepted; the user name is optional and the last line
    // needs no newline.
    const auto passwordOnly = readCredentialsFile(write("password=x", 0400), ::getuid());
    ASSERT_TRUE(passwordOnly) << passwordOnly.error();
    EXPECT_EQ(passwordOnly->user, "");
}

TEST_F(CredentialsFileTest, RefusedUnlessTheUsersOwnAndClosed) {
    const uid_t me = ::getuid();
    const struct {
        const char* name;
        std::string contents;
        mode_t mode;
        // The uid the reader is told to expect. The file belongs to whoever runs the test, so me +
        // 1 plays a foreign owner without a chown.
        uid_t owner;
        std::string error;  // after "credentials file PATH"
    } cases[] = {
        {"group may read", "password = x\n", 0640, me, " is refused: its mode is 640, not 0600"},
        {"others may read", "password = x\n", 0604, me, " is refused: its mode is 604, not 0600"},
        {"another owner", "password = x\n", 0600, me + 1,
         " is refused: it is not owned by you (uid " + std::to_string(me + 1) + ")"},
        {"no password", "username = alice\n", 0600, me, " has no password line"},
        {"not a key", "secret\n", 0600, me, ", line 1: expected username = NAME or password = SECRET"},
        {"too long", std::string(5000, '#'), 0600, me, " is refused: over 4096 bytes"},
    };
    for (const auto& c : cases) {
        const std::string path = write(c.contents, c.mode);
        const auto read = readCredentialsFile(path, c.owner);
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error(), "credentials file " + path + c.error) << c.name;
    }

    const auto folder = readCredentialsFile(dir.path().string(), me);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "credentials file " + dir.path().string() + " is not a regular file");
    const auto link = (dir.path() / "link").string();
    // The target alone would be accepted, with its mode 0600 and right owner, so only the link can
    // cause the refusal.
    ASSERT_EQ(::symlink(write("password = x\n").c_str(), link.c_str()), 0);
    const auto linked = readCredentialsFile(link, me);
    ASSERT_FALSE(linked) << "a link is never followed";
    EXPECT_EQ(linked.error(), "credentials file " + link + " is refused: it is a symbolic link");
}

}  // namespace
}  // namespace qv::dm::client
