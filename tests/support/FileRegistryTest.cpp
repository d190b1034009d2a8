#include "support/platform/linux/FileRegistry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/HeldLock.h"
#include "tests/support/RegistryResult.h"
#include "tests/support/TempDir.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using test::codeOf;
using test::TempDir;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class FileRegistryTest : public ::testing::Test {
protected:
    std::unique_ptr<RegistryKey> create(const RegName& path) {
        auto key = registry.createKey(RootKey::LocalMachine, path);
        EXPECT_EQ(codeOf(key), ErrorSuccess);
        return key ? std::move(key).value() : nullptr;
    }

    TempDir dir;
    std::string regDir = dir / "registry";
    FileRegistry registry{regDir};
    std::string hive = regDir + "/HKLM.reg";
};

TEST_F(FileRegistryTest, MissingDirectoryIsAnEmptyHiveUntilTheFirstWrite) {
    EXPECT_EQ(codeOf(registry.openKey(RootKey::LocalMachine, "SOFTWARE\\Quorvane", KeyAccess::Read)),
              ErrorFileNotFound);
    EXPECT_EQ(codeOf(registry.openKey(RootKey::LocalMachine, "", KeyAccess::Read)), ErrorSuccess);  // the root itself
    EXPECT_FALSE(fs::exists(regDir));

    auto key = create(u"SOFTWARE\\Quorvane\\Velgrade");
    ASSERT_TRUE(key);
    ASSERT_EQ(key->setValue("Debug", RegDword, regDwordBytes(3)), ErrorSuccess);
    ASSERT_EQ(key->setValue(u"Name", RegSz, regSzBytes(u"caf\u00e9")), ErrorSuccess);
    EXPECT_EQ(readFile(hive),
              "REGEDIT4\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane]\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\Velgrade]\n"
              "\"Debug\"=dword:00000003\n"
              "\"Name\"=\"caf\xC3\xA9\"\n\n");
    EXPECT_EQ(fs::status(hive).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(FileRegistryTest, QueriesAsRegQueryValueExDoes) {
    auto key = create("Software\\Test");
    ASSERT_EQ(key->setValue("Text", RegSz, regSzBytes("abc")), ErrorSuccess);

    // Another registry on the same directory opens with other letter case and sees the value.
    FileRegistry other(regDir);
    auto opened = other.openKey(RootKey::LocalMachine, u"SOFTWARE\\TEST\\", KeyAccess::Read);
    ASSERT_EQ(codeOf(opened), ErrorSuccess);
    const auto reader = std::move(opened).value();
    ValueType type = RegNone;
    std::uint32_t size = 0;
    ASSERT_EQ(reader->queryValue("TEXT", &type, nullptr, &size), ErrorSuccess);
    EXPECT_EQ(type, RegSz);
    EXPECT_EQ(size, 8u);

    std::byte small[4];
    size = sizeof small;
    EXPECT_EQ(reader->queryValue("text", &type, small, &size), ErrorMoreData);
    EXPECT_EQ(size, 8u);
    const auto read = reader->readValue("text");
    ASSERT_EQ(codeOf(read), ErrorSuccess);
    EXPECT_EQ(regSzUtf8(read->data), "abc");
    EXPECT_EQ(reader->queryValue("missing", &type, nullptr, &size), ErrorFileNotFound);
    EXPECT_EQ(reader->queryValue("text", &type, small, nullptr), ErrorInvalidParameter);

    // Rewriting a value keeps its first spelling; deleting removes it.
    ASSERT_EQ(key->setValue("TEXT", RegExpandSz, regSzBytes("%PATH%")), ErrorSuccess);
    EXPECT_NE(readFile(hive).find("\"Text\"=hex(2):25,00"), std::string::npos);
    EXPECT_EQ(reader->setValue("text", RegSz, regSzBytes("x")), ErrorAccessDenied);
    EXPECT_EQ(reader->deleteValue("text"), ErrorAccessDenied);
    EXPECT_EQ(key->deleteValue("tExt"), ErrorSuccess);
    EXPECT_EQ(key->deleteValue("text"), ErrorFileNotFound);
    EXPECT_EQ(reader->queryValue("text", &type, nullptr, &size), ErrorFileNotFound);
}

TEST_F(FileRegistryTest, RejectsPathsAndNamesItCannotStore) {
    EXPECT_EQ(codeOf(registry.createKey(RootKey::LocalMachine, "\\Leading")), ErrorBadPathname);
    EXPECT_EQ(codeOf(registry.createKey(RootKey::LocalMachine, "Two\\\\Slashes")), ErrorBadPathname);
    EXPECT_EQ(codeOf(registry.createKey(RootKey::LocalMachine, "Line\nBreak")), ErrorInvalidParameter);
    const auto key = create("K");
    EXPECT_EQ(key->setValue("a\nb", RegSz, regSzBytes("x")), ErrorInvalidParameter);
}

TEST_F(FileRegistryTest, KeyRemovedByHandFailsItsOpenHandles) {
    auto key = create("Gone\\Soon");
    writeFile(hive, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Other]\n");
    EXPECT_EQ(key->setValue("v", RegDword, regDwordBytes(1)), ErrorKeyDeleted);
    std::uint32_t size = 0;
    EXPECT_EQ(key->queryValue("v", nullptr, nullptr, &size), ErrorKeyDeleted);
}

TEST_F(FileRegistryTest, UnparsableHiveIsNeverWrittenOver) {
    fs::create_directories(regDir);
    const std::string broken =
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\Velgrade]\n\"Debug\"=dword:3\ngarbage\n";
    writeFile(hive, broken);
    test::TraceCapture<char> trace8(Error);
    test::TraceCapture<char16_t> trace16(Error);

    EXPECT_EQ(codeOf(registry.createKey(RootKey::LocalMachine, "SOFTWARE\\New")), ErrorBadDb);
    EXPECT_EQ(codeOf(registry.openKey(RootKey::LocalMachine, "SOFTWARE\\Quorvane\\Velgrade", KeyAccess::Read)),
              ErrorBadDb);
    EXPECT_EQ(readFile(hive), broken);

    const std::string expected = "Registry file " + hive + " cannot be read: line 5: neither a key nor a value";
    ASSERT_EQ(trace8.sink.lines.size(), 2u);
    EXPECT_EQ(trace8.sink.lines[0], expected);
    ASSERT_EQ(trace16.sink.lines.size(), 2u);
    EXPECT_EQ(trace16.sink.lines[0], toUtf16(expected));

    // A key opened before the damage fails its writes and reads too.
    writeFile(hive, "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n");
    auto opened = registry.openKey(RootKey::LocalMachine, "K", KeyAccess::All);
    ASSERT_EQ(codeOf(opened), ErrorSuccess);
    const auto key = std::move(opened).value();
    writeFile(hive, broken);
    EXPECT_EQ(key->setValue("v", RegDword, regDwordBytes(1)), ErrorBadDb);
    std::uint32_t size = 0;
    EXPECT_EQ(key->queryValue("Debug", nullptr, nullptr, &size), ErrorBadDb);
    EXPECT_EQ(readFile(hive), broken);
}

TEST_F(FileRegistryTest, EmptyFileIsAnEmptyHive) {
    fs::create_directories(regDir);
    writeFile(hive, "");
    auto key = create("K");
    EXPECT_EQ(readFile(hive), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\n");
}

TEST_F(FileRegistryTest, WriteRemovesTemporariesOfKilledWritersAndKeepsTheFileMode) {
    auto key = create("K");
    fs::permissions(hive, fs::perms::owner_read | fs::perms::owner_write);
    writeFile(regDir + "/HKLM.reg.tmp.abcdef", "half a hive");
    ASSERT_EQ(key->setValue("v", RegDword, regDwordBytes(1)), ErrorSuccess);
    EXPECT_FALSE(fs::exists(regDir + "/HKLM.reg.tmp.abcdef"));
    EXPECT_EQ(fs::status(hive).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FileRegistryTest, WriterGivesUpOnALockHeldElsewhereAndReadersNeverWait) {
    auto key = create("K");
    ASSERT_EQ(key->setValue("v", RegDword, regDwordBytes(1)), ErrorSuccess);
    const std::string lock = hive + ".lock";
    EXPECT_EQ(fs::status(lock).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    test::HeldLock holder(lock);
    ASSERT_TRUE(holder.held());
    test::TraceCapture<char> trace(Error);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(key->setValue("v", RegDword, regDwordBytes(2)), ErrorLockViolation);
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, FileRegistry::lockTimeout);
    EXPECT_LT(waited, FileRegistry::lockTimeout + std::chrono::seconds(2));
    EXPECT_EQ(trace.sink.lines, std::vector<std::string>{"Registry file " + lock + " stays locked by another writer"});
    EXPECT_EQ(key->readValue("v")->data, regDwordBytes(1));  // read at once, lock or not

    holder.release();
    EXPECT_EQ(key->setValue("v", RegDword, regDwordBytes(3)), ErrorSuccess);
}

TEST_F(FileRegistryTest, LockFileOpenToOthersIsClosedToThem) {
    fs::create_directories(regDir);
    writeFile(hive + ".lock", "");
    fs::permissions(hive + ".lock",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    create("K");
    EXPECT_EQ(fs::status(hive + ".lock").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FileRegistryTest, SetValuesWritesTheSetInOneUpdate) {
    auto key = create("K");
    const NamedValue values[] = {{"a", {RegSz, regSzBytes("1")}}, {"b", {RegDword, regDwordBytes(2)}}};
    ASSERT_EQ(key->setValues(values), ErrorSuccess);
    EXPECT_EQ(readFile(hive), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=\"1\"\n\"b\"=dword:00000002\n\n");
    const NamedValue bad[] = {{"c", {RegSz, regSzBytes("3")}}, {"line\nbreak", {RegSz, regSzBytes("4")}}};
    EXPECT_EQ(key->setValues(bad), ErrorInvalidParameter);  // none of them is written
    EXPECT_EQ(codeOf(key->readValue("c")), ErrorFileNotFound);
}

TEST_F(FileRegistryTest, DamageNamesTheFileAndTheLine) {
    EXPECT_EQ(registry.damage(RootKey::LocalMachine), std::nullopt);  // no file: nothing wrong
    fs::create_directories(regDir);
    writeFile(hive, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\ngarbage\n");
    const auto damage = registry.damage(RootKey::LocalMachine);
    ASSERT_TRUE(damage.has_value());
    EXPECT_EQ(damage->file, hive);
    EXPECT_EQ(damage->line, 4u);
    EXPECT_EQ(damage->reason, "neither a key nor a value");
}

TEST_F(FileRegistryTest, DirectoryComesFromTheEnvironment) {
    ::setenv("QUORVANE_REGISTRY", regDir.c_str(), 1);
    EXPECT_EQ(FileRegistry::directoryFromEnvironment(), regDir);
    ::setenv("QUORVANE_REGISTRY", "", 1);
    EXPECT_EQ(FileRegistry::directoryFromEnvironment(), "/var/lib/quorvane/registry");
    ::unsetenv("QUORVANE_REGISTRY");
    EXPECT_EQ(FileRegistry::directoryFromEnvironment(), "/var/lib/quorvane/registry");
}

// Runs body in a child process and returns its exit status.
template <class Body>
int inChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST_F(FileRegistryTest, TwoProcessesWritingAtOnceBothSurvive) {
    create("Shared");
    constexpr int writes = 40;
    auto writer = [&](const char* prefix) {
        return [&, prefix] {
            FileRegistry own(regDir);
            const auto key = own.openKey(RootKey::LocalMachine, "Shared", KeyAccess::All);
            if (!key) return 1;
            for (int i = 0; i < writes; ++i) {
                if ((*key)->setValue(std::string(prefix) + std::to_string(i), RegDword, regDwordBytes(i)) !=
                    ErrorSuccess)
                    return 2;
            }
            return 0;
        };
    };
    const pid_t first = ::fork();
    if (first == 0) ::_exit(writer("a")());
    const int second = inChild(writer("b"));
    int status = 0;
    ::waitpid(first, &status, 0);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(second, 0);

    const auto key = registry.openKey(RootKey::LocalMachine, "Shared", KeyAccess::Read);
    ASSERT_EQ(codeOf(key), ErrorSuccess);
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < writes; ++i) {
            const auto value = (*key)->readValue(std::string(prefix) + std::to_string(i));
            ASSERT_EQ(codeOf(value), ErrorSuccess) << prefix << i;
            EXPECT_EQ(value->data, regDwordBytes(i));
        }
    }
}

TEST_F(FileRegistryTest, WriterKilledInABurstNeverLeavesATornHive) {
    create("Burst");
    for (int round = 0; round < 6; ++round) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            FileRegistry own(regDir);
            const auto key = own.openKey(RootKey::LocalMachine, "Burst", KeyAccess::All);
            if (!key) ::_exit(1);
            for (std::uint32_t i = 0; i < 400; ++i) {
                (*key)->setValue("v" + std::to_string(i % 50), RegBinary,
                                 std::vector<std::byte>(i % 300, std::byte{0x5A}));
            }
            ::_exit(0);
        }
        ::usleep(static_cast<useconds_t>(5000 + round * 7000));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);

        const auto loaded = registry.load(RootKey::LocalMachine);
        ASSERT_EQ(codeOf(loaded), ErrorSuccess) << "round " << round << "\n" << readFile(hive);
        ASSERT_TRUE(loaded->hasKey(u"Burst"));
    }
    auto key = create("Burst");
    ASSERT_EQ(key->setValue("after", RegDword, regDwordBytes(1)), ErrorSuccess);
    for (const auto& entry : fs::directory_iterator(regDir)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("HKLM.reg.tmp.")) << entry.path();
    }
}

}  // namespace
}  // namespace qv::platform
