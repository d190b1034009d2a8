/*
 * Checks CRegistryKey and the CRegistryValue objects it hands out against a FileRegistry kept in a
 * temporary directory. The fixture has two routes to the same key: raw goes straight to the file
 * registry to plant and inspect bytes, while the objects under test go through a CountingRegistry
 * whose openKeys tells how many handles are alive. As raw bypasses the counter, the expected
 * counts cover the tested objects alone. The last test uses no fixture, because it takes file
 * permissions away and works in a child process without root rights.
 */
#include "support/registry/RegistryKey.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>

#include "support/platform/linux/FileRegistry.h"
#include "tests/support/RegistryResult.h"
#include "tests/support/TempDir.h"
#include "tests/support/fakes/CountingRegistry.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace platform;

constexpr std::u16string_view settingsPath = u"SOFTWARE\\Quorvane\\Velgrade";

// Takes ints so that character literals and numbers can stand in one list; std::byte converts
// implicitly from neither.
std::vector<std::byte> bytes(std::initializer_list<int> list) {
    std::vector<std::byte> out;
    for (const int b : list) out.push_back(static_cast<std::byte>(b));
    return out;
}

class RegistryKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Made through files and not through registry, so that openKeys is still 0 when a test
        // begins.
        auto key = files.createKey(RootKey::LocalMachine, settingsPath);
        ASSERT_EQ(test::codeOf(key), ErrorSuccess);
        raw = std::move(key).value();
    }

    void store(const RegName& name, ValueType type, const std::vector<std::byte>& data) {
        ASSERT_EQ(raw->setValue(name, type, data), ErrorSuccess);
    }

    // The order of these members matters: files needs dir, and registry keeps a reference to
    // files. They are destroyed in reverse, so raw closes first and the directory goes last.
    test::TempDir dir;
    FileRegistry files{dir / "registry"};
    test::CountingRegistry registry{files};
    std::unique_ptr<RegistryKey> raw;
};

TEST_F(RegistryKeyTest, ReadsSetTheTargetOnlyForAValueOfTheRightTypeAndSize) {
    store(u"sz abc", RegSz, regSzBytes(u"abc"));
    store(u"sz empty", RegSz, regSzBytes(u""));
    store(u"sz 0 bytes", RegSz, {});
    store(u"sz 1 byte", RegSz, bytes({'a'}));
    // Five bytes are no whole number of UTF-16 units, so the read must refuse them.
    store(u"sz odd", RegSz, bytes({'a', 0, 'b', 0, 0}));
    // Two units, a and b, without a terminator. The read gives up the last unit as if it were the
    // terminator, so the expected text is "a".
    store(u"sz unterminated", RegSz, bytes({'a', 0, 'b', 0}));
    store(u"expand", RegExpandSz, regSzBytes(u"%TEMP%\\x"));
    // Five units: a, 0, b, 0, 0. The read drops the last one and keeps the inner nulls, which is
    // why the expected string below is built with an explicit length of 4.
    store(u"multi", RegMultiSz, bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));
    store(u"dword 5", RegDword, regDwordBytes(5));
    store(u"dword 0", RegDword, regDwordBytes(0));
    store(u"dword short", RegDword, bytes({7, 0}));
    // The right size for a dword but the wrong type, while "dword short" has the right type and
    // two bytes. Together they show that type and size are both checked.
    store(u"binary 4", RegBinary, regDwordBytes(9));

    CRegistryKey key(registry);
    ASSERT_TRUE(key.open(RootKey::LocalMachine, settingsPath, true));

    struct StringCase {
        std::u16string_view name;
        std::u16string expected;  // "unchanged" means the default stayed
    };
    // "SZ ABC" finds the value stored as "sz abc", since value names are compared without regard
    // to case.
    const StringCase strings[] = {
        {u"sz abc", u"abc"},           {u"SZ ABC", u"abc"},          {u"sz empty", u""},
        {u"sz 0 bytes", u"unchanged"}, {u"sz 1 byte", u"unchanged"}, {u"sz odd", u"unchanged"},
        {u"sz unterminated", u"a"},    {u"expand", u"%TEMP%\\x"},    {u"multi", std::u16string(u"a\0b\0", 4)},
        {u"dword 5", u"unchanged"},    {u"missing", u"unchanged"},
    };
    for (const StringCase& c : strings) {
        // Set anew for each case, so that a refused read can be told from an empty result: "sz
        // empty" must clear the target, "sz 0 bytes" must leave it.
        std::u16string target = u"unchanged";
        key[c.name].readString(target);
        EXPECT_EQ(target, c.expected) << toUtf8(c.name);
    }

    struct DwordCase {
        std::u16string_view name;
        std::uint32_t expected;
        bool expectedBool;
    };
    // Differs from the dwords stored above (5, 0 and 9), so a target that still holds it was not
    // written.
    constexpr std::uint32_t unchanged = 0xDEFA;
    const DwordCase dwords[] = {
        {u"dword 5", 5, true},
        {u"dword 0", 0, false},
        {u"sz abc", unchanged, true},
        {u"binary 4", unchanged, true},
        {u"dword short", unchanged, true},
        {u"missing", unchanged, true},
    };
    for (const DwordCase& c : dwords) {
        std::uint32_t target = unchanged;
        key[c.name].readDword(target);
        EXPECT_EQ(target, c.expected) << toUtf8(c.name);
        // Starts as true so that a stored 0 is the one case that turns it false; a refused read
        // leaves it true.
        bool flag = true;
        key[c.name].readBool(flag);
        EXPECT_EQ(flag, c.expectedBool) << toUtf8(c.name);
    }
}

TEST_F(RegistryKeyTest, WritesStoreTheBytesWindowsStores) {
    CRegistryKey key(registry);
    ASSERT_TRUE(key.create(RootKey::LocalMachine, settingsPath));
    key[u"Visible"].writeBool(true);
    key[u"Log to file"].writeBool(false);
    // Four different bytes make the order visible: 0x01020304 must be stored as 4, 3, 2, 1, lowest
    // byte first.
    key[u"Debug"].writeDword(0x01020304);
    key[u"System processes"].writeString(u"a.exe,b.exe");

    struct Case {
        std::u16string_view name;
        ValueType type;
        std::vector<std::byte> data;
    };
    const Case cases[] = {
        {u"Visible", RegDword, bytes({1, 0, 0, 0})},
        {u"Log to file", RegDword, bytes({0, 0, 0, 0})},
        {u"Debug", RegDword, bytes({4, 3, 2, 1})},
        {u"System processes", RegSz, regSzBytes(u"a.exe,b.exe")},
    };
    for (const Case& c : cases) {
        // Read through raw while key is still open, so a write has to be visible at once and not
        // just after the key is closed.
        const auto value = raw->readValue(c.name);
        ASSERT_EQ(test::codeOf(value), ErrorSuccess);
        EXPECT_EQ(value->type, c.type);
        EXPECT_EQ(value->data, c.data);
    }
    // 11 characters and the terminator are 12 units of two bytes each.
    EXPECT_EQ(regSzBytes(u"a.exe,b.exe").size(), 24u);
}

// A key that failed to open still hands out values. Reading one leaves the target at 7, and
// writing one is dropped without an error to the caller.
TEST_F(RegistryKeyTest, ValueOfAKeyThatFailedToOpenDoesNothing) {
    CRegistryKey key(registry);
    EXPECT_FALSE(key.open(RootKey::LocalMachine, u"SOFTWARE\\Missing", false));
    CRegistryValue value = key[u"Debug"];
    std::uint32_t target = 7;
    value.readDword(target);
    value.writeDword(1);
    EXPECT_EQ(target, 7u);
    // The dropped write must not have created the key as a side effect; files is asked directly.
    EXPECT_EQ(test::codeOf(files.openKey(RootKey::LocalMachine, u"SOFTWARE\\Missing", KeyAccess::Read)),
              ErrorFileNotFound);
}

// Follows the handle count as owners come and go: 1 while key, value and copy share a handle, 2
// once key has moved on to SOFTWARE, 1 when key and copy are gone, 0 after the last value is
// reset.
TEST_F(RegistryKeyTest, HandleLivesUntilTheLastValueLetsGo) {
    std::optional<CRegistryValue> value;
    {
        CRegistryKey key(registry);
        ASSERT_TRUE(key.create(RootKey::LocalMachine, settingsPath));
        value.emplace(key[u"Debug"]);
        CRegistryValue copy = *value;
        EXPECT_EQ(registry.openKeys, 1);
        // Opening again releases the old handle first; the values keep it.
        ASSERT_TRUE(key.open(RootKey::LocalMachine, u"SOFTWARE", true));
        EXPECT_EQ(registry.openKeys, 2);
    }
    EXPECT_EQ(registry.openKeys, 1);
    // The CRegistryKey is gone by now, yet the value still writes and reads through the handle it
    // shares.
    value->writeDword(3);
    std::uint32_t target = 0;
    value->readDword(target);
    EXPECT_EQ(target, 3u);
    value.reset();
    EXPECT_EQ(registry.openKeys, 0);

    CRegistryKey key(registry);
    ASSERT_TRUE(key.open(RootKey::LocalMachine, settingsPath, true));
    // A failed open gives up the handle held before as well, so the count falls from 1 to 0 and
    // key is left closed.
    EXPECT_FALSE(key.open(RootKey::LocalMachine, u"SOFTWARE\\Missing", true));
    EXPECT_EQ(registry.openKeys, 0);
}

TEST_F(RegistryKeyTest, ReadOnlyKeyDoesNotWrite) {
    CRegistryKey key(registry);
    ASSERT_TRUE(key.open(RootKey::LocalMachine, settingsPath, true));
    key[u"Debug"].writeDword(3);
    std::uint32_t size = 0;
    // Null type and data pointers ask just for the size. Not found shows that the write through
    // the read-only key left no value behind.
    EXPECT_EQ(raw->queryValue(u"Debug", nullptr, nullptr, &size), ErrorFileNotFound);
}

TEST_F(RegistryKeyTest, CreateFailureIsTracedWithItsCode) {
    test::TraceCapture<char16_t> capture;
    CRegistryKey key(registry);
    ASSERT_TRUE(key.create(RootKey::LocalMachine, settingsPath));
    EXPECT_FALSE(key.create(RootKey::LocalMachine, u"\\SOFTWARE\\Bad"));
    // The successful create before it adds no line, so the single line belongs to the failure.
    ASSERT_EQ(capture.sink.lines.size(), 1u);
    EXPECT_EQ(capture.sink.lines[0], u"CRegistryKey::create failed for \\SOFTWARE\\Bad with 161");
    EXPECT_EQ(registry.openKeys, 0);  // the failed create released the key held before
}

// Without write permission on the registry (an ordinary user, or root dropped
// to nobody) create fails with 5 and traces it, open for reading still works.
TEST(RegistryKeyPermissions, CreateWithoutWriteAccessFailsWithAccessDenied) {
    test::TempDir dir;
    const std::string regDir = dir / "registry";
    {
        // The key and its value are written while the directory is still writable; the block
        // closes both objects before the permissions change.
        FileRegistry files(regDir);
        CRegistryKey key(files);
        ASSERT_TRUE(key.create(RootKey::LocalMachine, settingsPath));
        key[u"Debug"].writeDword(2);
    }
    // TempDir makes its directory for the owner alone. Others need read and execute here, or the
    // child could not even reach the registry below it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // Without write permission on the directory no file in it can be created or replaced; the next
    // call protects the contents of the hive file itself.
    fs::permissions(regDir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(regDir + "/HKLM.reg", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string hiveBefore = [&] {
        std::FILE* f = std::fopen((regDir + "/HKLM.reg").c_str(), "rb");
        std::string text(4096, '\0');
        text.resize(std::fread(text.data(), 1, text.size(), f));
        std::fclose(f);
        return text;
    }();

    // The child sends its findings through a pipe, because a failed assertion there would not
    // reach the test run in the parent.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        // Root is not bound by permission bits, so the child drops to an ordinary user. The group
        // goes first: once the user is changed, the process may no longer change its group. _exit
        // skips the destructors of objects copied by fork, which would otherwise remove the
        // parent's directory.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(1);
        std::string report;
        {
            test::TraceCapture<char16_t> capture;
            FileRegistry files(regDir);
            CRegistryKey key(files);
            report += key.create(RootKey::LocalMachine, settingsPath) ? "created;" : "refused;";
            report += key.create(RootKey::LocalMachine, u"SOFTWARE\\New") ? "created;" : "refused;";
            for (const auto& line : capture.sink.lines) report += toUtf8(line) + ";";
            // With false the key is opened for writing too and is refused; with true it is opened
            // for reading and succeeds.
            report += key.open(RootKey::LocalMachine, settingsPath, false) ? "opened all;" : "refused all;";
            if (key.open(RootKey::LocalMachine, settingsPath, true)) {
                std::uint32_t debug = 0;
                key[u"Debug"].readDword(debug);
                key[u"Debug"].writeDword(3);
                report += "debug " + std::to_string(debug) + ";";
            }
        }
        // A short write counts as failure, and exit code 2 tells it from the failed change of
        // user, which exits with 1.
        const bool sent = ::write(pipeFds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        ::_exit(sent ? 0 : 2);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[1024];
    // The loop ends when no write end of the pipe is open, so the parent must have closed its own
    // copy first or it would wait forever.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // TempDir's destructor restores permissions on its top directory alone, so this one must be
    // writable again before its files can be removed.
    fs::permissions(regDir, fs::perms::owner_all);

    EXPECT_EQ(status, 0);
    // Create is refused even for the key that already exists, because it asks for write access.
    // Reading still finds the 2 stored before the fork.
    EXPECT_EQ(report,
              "refused;refused;"
              "CRegistryKey::create failed for SOFTWARE\\Quorvane\\Velgrade with 5;"
              "CRegistryKey::create failed for SOFTWARE\\New with 5;"
              "refused all;debug 2;");
    FileRegistry files(regDir);
    // A new FileRegistry loads the hive from disk, to see that the refused create left nothing
    // there.
    const auto hive = files.load(RootKey::LocalMachine, u"SOFTWARE\\New");
    ASSERT_EQ(test::codeOf(hive), ErrorSuccess);
    EXPECT_FALSE(hive->hasKey(u"SOFTWARE\\New"));
}

}  // namespace
}  // namespace qv
