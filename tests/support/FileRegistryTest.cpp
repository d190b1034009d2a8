/*
 * Checks a registry kept in REGEDIT4 text files by working on real files in a temporary directory
 * and comparing result codes, exact file text, permissions and trace lines. GoogleTest builds the
 * fixture afresh for each test, so a test starts without a registry directory and makes its keys
 * through the fixture's helper. Many tests then edit, lock, link or change the mode of the files
 * behind the registry's back and go on with handles opened earlier, which must answer from what
 * the file holds now. The last tests fork writers to show that concurrent updates are not lost and
 * that a killed writer leaves a hive that still loads.
 */
#include "support/platform/linux/FileRegistry.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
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

// A file that cannot be opened reads as an empty string, so a check that some text is absent
// passes on a missing file too; pair it with a check that needs the file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates and rewrites in place, without taking the registry's lock, as an edit by hand would.
// The folder must exist already, since a failed open is not reported. The stream's destructor
// flushes the text before the caller goes on.
void writeFile(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class FileRegistryTest : public ::testing::Test {
protected:
    // Reports a failure and returns null instead of stopping the test: ASSERT macros work only in
    // functions returning void. A caller that cannot go on without the key has to check the
    // pointer itself.
    std::unique_ptr<RegistryKey> create(const RegName& path) {
        auto key = registry.createKey(RootKey::LocalMachine, path);
        EXPECT_EQ(codeOf(key), ErrorSuccess);
        return key ? std::move(key).value() : nullptr;
    }

    // Members are initialised in the order they are declared, and each initialiser below reads an
    // earlier member: the directory gives regDir, which gives the registry and both hive paths.
    // Keep this order.
    TempDir dir;
    // Only a path at this point. A test that puts files there by hand before the registry's first
    // write must create the directory itself.
    std::string regDir = dir / "registry";
    FileRegistry registry{regDir};
    std::string hive = regDir + "/HKLM.reg";
    std::string serviceKey = "System\\CurrentControlSet\\Services\\qvalbService";
    // The folder is the last part of serviceKey in lower case; on a case-sensitive file system the
    // key's own spelling would name another folder.
    std::string serviceHive = regDir + "/qvalbservice/HKLM.reg";
};

TEST_F(FileRegistryTest, MissingDirectoryIsAnEmptyHiveUntilTheFirstWrite) {
    EXPECT_EQ(codeOf(registry.openKey(RootKey::LocalMachine, "SOFTWARE\\Quorvane", KeyAccess::Read)),
              ErrorFileNotFound);
    EXPECT_EQ(codeOf(registry.openKey(RootKey::LocalMachine, "", KeyAccess::Read)), ErrorSuccess);  // the root itself
    // Neither the failed open nor the successful open of the root may create anything on disk.
    EXPECT_FALSE(fs::exists(regDir));

    // Creating the deepest key also creates the keys above it, which is why the file text below
    // has a section for each of the three levels.
    auto key = create(u"SOFTWARE\\Quorvane\\Velgrade");
    ASSERT_TRUE(key);
    ASSERT_EQ(key->setValue("Debug", RegDword, regDwordBytes(3)), ErrorSuccess);
    ASSERT_EQ(key->setValue(u"Name", RegSz, regSzBytes(u"caf\u00e9")), ErrorSuccess);
    // Compares the whole file, so section order, blank lines and number format are all fixed here:
    // 3 is written as eight hex digits, and the UTF-16 name's last letter, U+00E9, as the two
    // UTF-8 bytes C3 A9.
    EXPECT_EQ(readFile(hive),
              "REGEDIT4\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane]\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\Velgrade]\n"
              "\"Debug\"=dword:00000003\n"
              "\"Name\"=\"caf\xC3\xA9\"\n\n");
    // A newly made hive has mode 0644: its owner writes, everyone may read.
    EXPECT_EQ(fs::status(hive).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(FileRegistryTest, QueriesAsRegQueryValueExDoes) {
    auto key = create("Software\\Test");
    ASSERT_EQ(key->setValue("Text", RegSz, regSzBytes("abc")), ErrorSuccess);

    // Another registry on the same directory opens with other letter case and sees the value.
    FileRegistry other(regDir);
    // One trailing backslash is accepted here, while a leading or doubled one is refused as a bad
    // path.
    auto opened = other.openKey(RootKey::LocalMachine, u"SOFTWARE\\TEST\\", KeyAccess::Read);
    ASSERT_EQ(codeOf(opened), ErrorSuccess);
    const auto reader = std::move(opened).value();
    ValueType type = RegNone;
    std::uint32_t size = 0;
    // A null buffer with a size pointer asks for the type and the length only.
    ASSERT_EQ(reader->queryValue("TEXT", &type, nullptr, &size), ErrorSuccess);
    EXPECT_EQ(type, RegSz);
    // Sizes count bytes of UTF-16 text with its terminator: "abc" is 3 + 1 units of 2 bytes, 8 in
    // all.
    EXPECT_EQ(size, 8u);

    std::byte small[4];
    // The size goes in as the buffer's capacity and comes out as the length needed, so it must be
    // set again before each call; left at 8 it would claim twice the room that small has.
    size = sizeof small;
    EXPECT_EQ(reader->queryValue("text", &type, small, &size), ErrorMoreData);
    EXPECT_EQ(size, 8u);
    const auto read = reader->readValue("text");
    ASSERT_EQ(codeOf(read), ErrorSuccess);
    EXPECT_EQ(regSzUtf8(read->data), "abc");
    EXPECT_EQ(reader->queryValue("missing", &type, nullptr, &size), ErrorFileNotFound);
    // A buffer without a size gives no capacity to check against, so the call is refused.
    EXPECT_EQ(reader->queryValue("text", &type, small, nullptr), ErrorInvalidParameter);

    // Rewriting a value keeps its first spelling; deleting removes it.
    ASSERT_EQ(key->setValue("TEXT", RegExpandSz, regSzBytes("%PATH%")), ErrorSuccess);
    // The name is still "Text" although it was set as "TEXT". Expandable strings are written as
    // hex(2) bytes of UTF-16, low byte first, so '%' (0x25) comes out as 25,00.
    EXPECT_NE(readFile(hive).find("\"Text\"=hex(2):25,00"), std::string::npos);
    // The value exists, so the refusal comes from the handle, which was opened for reading only.
    EXPECT_EQ(reader->setValue("text", RegSz, regSzBytes("x")), ErrorAccessDenied);
    EXPECT_EQ(reader->deleteValue("text"), ErrorAccessDenied);
    EXPECT_EQ(key->deleteValue("tExt"), ErrorSuccess);
    EXPECT_EQ(key->deleteValue("text"), ErrorFileNotFound);
    // The value was deleted through another registry object's handle; this reader must notice, so
    // it cannot answer from what it saw earlier.
    EXPECT_EQ(reader->queryValue("text", &type, nullptr, &size), ErrorFileNotFound);
}

// Two kinds of refusal: a misplaced backslash is a bad path, while a line break, which would split
// an entry of the line-based file in two, is an invalid parameter for keys and value names alike.
TEST_F(FileRegistryTest, RejectsPathsAndNamesItCannotStore) {
    EXPECT_EQ(codeOf(registry.createKey(RootKey::LocalMachine, "\\Leading")), ErrorBadPathname);
    EXPECT_EQ(codeOf(registry.createKey(RootKey::LocalMachine, "Two\\\\Slashes")), ErrorBadPathname);
    EXPECT_EQ(codeOf(registry.createKey(RootKey::LocalMachine, "Line\nBreak")), ErrorInvalidParameter);
    const auto key = create("K");
    EXPECT_EQ(key->setValue("a\nb", RegSz, regSzBytes("x")), ErrorInvalidParameter);
}

TEST_F(FileRegistryTest, KeyRemovedByHandFailsItsOpenHandles) {
    auto key = create("Gone\\Soon");
    // The replacement parses well and merely lacks the key, so the handle must report a deleted
    // key, not a damaged file. The write must not bring the key back either.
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
    // The same message is expected in both the char and the char16_t trace, so both are captured.
    test::TraceCapture<char> trace8(Error);
    test::TraceCapture<char16_t> trace16(Error);

    EXPECT_EQ(codeOf(registry.createKey(RootKey::LocalMachine, "SOFTWARE\\New")), ErrorBadDb);
    EXPECT_EQ(codeOf(registry.openKey(RootKey::LocalMachine, "SOFTWARE\\Quorvane\\Velgrade", KeyAccess::Read)),
              ErrorBadDb);
    EXPECT_EQ(readFile(hive), broken);

    const std::string expected = "Registry file " + hive + " cannot be read: line 5: neither a key nor a value";
    // One line for the failed create and one for the failed open. The count is taken before the
    // further failing calls at the end of this test.
    ASSERT_EQ(trace8.sink.lines.size(), 2u);
    EXPECT_EQ(trace8.sink.lines[0], expected);
    ASSERT_EQ(trace16.sink.lines.size(), 2u);
    EXPECT_EQ(trace16.sink.lines[0], toUtf16(expected));

    // A key opened before the damage fails its writes and reads too.
    writeFile(hive, "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n");
    // The key is opened while the file is good, so the errors that follow come from reading the
    // file again at each call.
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
    // A file of zero bytes lacks even the REGEDIT4 header, yet counts as empty rather than
    // damaged; the first write adds the header.
    writeFile(hive, "");
    auto key = create("K");
    EXPECT_EQ(readFile(hive), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\n");
}

TEST_F(FileRegistryTest, WriteRemovesTemporariesOfKilledWritersAndKeepsTheFileMode) {
    auto key = create("K");
    // Mode 0600 is narrower than the 0644 of a new hive. An update that replaced the file with
    // default permissions would open it to other users again.
    fs::permissions(hive, fs::perms::owner_read | fs::perms::owner_write);
    // The name has to start with "HKLM.reg.tmp." to be taken for a leftover of the hive's own
    // writer.
    writeFile(regDir + "/HKLM.reg.tmp.abcdef", "half a hive");
    ASSERT_EQ(key->setValue("v", RegDword, regDwordBytes(1)), ErrorSuccess);
    EXPECT_FALSE(fs::exists(regDir + "/HKLM.reg.tmp.abcdef"));
    EXPECT_EQ(fs::status(hive).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FileRegistryTest, WriterGivesUpOnALockHeldElsewhereAndReadersNeverWait) {
    auto key = create("K");
    ASSERT_EQ(key->setValue("v", RegDword, regDwordBytes(1)), ErrorSuccess);
    const std::string lock = hive + ".lock";
    // The lock file is made by the first write and, unlike the hive, is closed to group and
    // others.
    EXPECT_EQ(fs::status(lock).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    test::HeldLock holder(lock);
    ASSERT_TRUE(holder.held());
    test::TraceCapture<char> trace(Error);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(key->setValue("v", RegDword, regDwordBytes(2)), ErrorLockViolation);
    const auto waited = std::chrono::steady_clock::now() - begin;
    // The lower bound shows that the writer kept trying for the whole timeout; the upper one
    // leaves 2 seconds for a slow machine.
    EXPECT_GE(waited, FileRegistry::lockTimeout);
    EXPECT_LT(waited, FileRegistry::lockTimeout + std::chrono::seconds(2));
    EXPECT_EQ(trace.sink.lines, std::vector<std::string>{"Registry file " + lock + " stays locked by another writer"});
    // The value is still 1, so the write of 2 that timed out changed nothing. The holder still has
    // the lock here, which shows that reading does not need it.
    EXPECT_EQ(key->readValue("v")->data, regDwordBytes(1));  // read at once, lock or not

    holder.release();
    // The handle whose write timed out stays usable once the lock is free.
    EXPECT_EQ(key->setValue("v", RegDword, regDwordBytes(3)), ErrorSuccess);
}

TEST_F(FileRegistryTest, LockFileOpenToOthersIsClosedToThem) {
    fs::create_directories(regDir);
    // The lock file exists before the registry's first write, with mode 0644, so a mode given only
    // at creation would not help; the writer has to narrow an existing file to 0600.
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
    // The good entry comes first on purpose: a loop that stored values as it checked them would
    // have written "c" before reaching the name with the line break.
    const NamedValue bad[] = {{"c", {RegSz, regSzBytes("3")}}, {"line\nbreak", {RegSz, regSzBytes("4")}}};
    EXPECT_EQ(key->setValues(bad), ErrorInvalidParameter);  // none of them is written
    EXPECT_EQ(codeOf(key->readValue("c")), ErrorFileNotFound);
}

TEST_F(FileRegistryTest, DamageNamesTheFileAndTheLine) {
    EXPECT_EQ(registry.damage(RootKey::LocalMachine, "K"), std::nullopt);  // no file: nothing wrong
    fs::create_directories(regDir);
    writeFile(hive, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\ngarbage\n");
    // The damaged file is the machine's hive, and a service key is looked up in its own file, so
    // the damage does not touch it.
    EXPECT_EQ(registry.damage(RootKey::LocalMachine, serviceKey), std::nullopt);  // kept in another file
    const auto damage = registry.damage(RootKey::LocalMachine, "K");
    ASSERT_TRUE(damage.has_value());
    EXPECT_EQ(damage->file, hive);
    EXPECT_EQ(damage->line, 4u);
    EXPECT_EQ(damage->reason, "neither a key nor a value");
}

TEST_F(FileRegistryTest, AServiceKeyLivesInAFolderOfItsOwn) {
    auto service = create(serviceKey + "\\Parameters");
    ASSERT_EQ(service->setValue("port", RegSz, regSzBytes("4000")), ErrorSuccess);
    auto settings = create("SOFTWARE\\Quorvane\\Velgrade");
    ASSERT_EQ(settings->setValue("Debug", RegDword, regDwordBytes(3)), ErrorSuccess);

    // The service's file holds its key alone, without the keys above it.
    EXPECT_EQ(readFile(serviceHive),
              "REGEDIT4\n\n"
              "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\qvalbService]\n\n"
              "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\qvalbService\\Parameters]\n"
              "\"port\"=\"4000\"\n\n");
    // An absent hive would pass this check as well; the next one, which needs text in the same
    // file, rules that out.
    EXPECT_EQ(readFile(hive).find("qvalbService"), std::string::npos);
    EXPECT_NE(readFile(hive).find("\"Debug\"=dword:00000003"), std::string::npos);

    // The folder is the name in lower case, whatever case the key is written in.
    const auto opened = registry.openKey(
        RootKey::LocalMachine, "SYSTEM\\CURRENTCONTROLSET\\SERVICES\\QVALBSERVICE\\parameters", KeyAccess::Read);
    ASSERT_EQ(codeOf(opened), ErrorSuccess);
    EXPECT_EQ(regSzUtf8((*opened)->readValue("PORT")->data), "4000");

    // What the machine's hive says of a service's key is not that key: a hand-written copy stays unread.
    writeFile(hive, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + serviceKey + "\\Parameters]\n\"port\"=\"1\"\n");
    // The handle opened above must keep reading the service's file, where the port is 4000, and
    // not the 1 just put into the machine's hive.
    EXPECT_EQ(regSzUtf8((*opened)->readValue("port")->data), "4000");
    // The service's file holding other keys too (a whole old hive moved there) serves its own key; the
    // others are not read there, and its next write leaves them out.
    const std::string ownText = readFile(serviceHive);
    writeFile(serviceHive,
              "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\Velgrade]\n\"Debug\"=dword:1\n\n"
              "[HKEY_LOCAL_MACHINE\\" +
                  serviceKey + "\\Parameters]\n\"port\"=\"5000\"\n");
    // The file was replaced under an open handle, and the next read already gives the new port.
    EXPECT_EQ(regSzUtf8((*opened)->readValue("port")->data), "5000");
    ASSERT_EQ(service->setValue("port", RegSz, regSzBytes("4000")), ErrorSuccess);
    // Equality with the text saved earlier shows that the write dropped the foreign SOFTWARE key
    // and laid the file out as before.
    EXPECT_EQ(readFile(serviceHive), ownText);

    // Each file, by the key; a name that is no plain file name stays in the machine's hive.
    const std::pair<std::string, std::string> files[] = {
        {serviceKey, serviceHive},
        {"System\\CurrentControlSet\\Services\\EventLog\\Application\\qvatdm", regDir + "/eventlog/HKLM.reg"},
        {"System\\CurrentControlSet\\Services", hive},
        {"System\\CurrentControlSet\\Services\\..\\x", hive},
        {"System\\CurrentControlSet\\Services\\.hidden", hive},
        {"System\\CurrentControlSet\\Services\\a b", hive},
        {"System\\CurrentControlSet\\Services\\caf\u00e9", hive},
        {"SOFTWARE\\Services\\qvalbService", hive},
    };
    // The folder comes from the part right after Services, however deep the key goes:
    // EventLog\Application\qvatdm is kept under eventlog. Services alone has no such part, and
    // SOFTWARE\Services is not the service branch. Names such as "..", ".hidden", "a b" or one
    // with a letter outside ASCII fall back to the machine's hive, so ".." cannot lead out of the
    // registry directory.
    for (const auto& [key, file] : files) {
        const auto found = registry.hiveOf(RootKey::LocalMachine, key);
        ASSERT_EQ(codeOf(found), ErrorSuccess) << key;
        EXPECT_EQ(found->path(), file) << key;
    }
    EXPECT_EQ(codeOf(registry.hiveOf(RootKey::LocalMachine, "\\Leading")), ErrorBadPathname);
}

TEST_F(FileRegistryTest, DeleteKeyTakesTheSubtreeAndAnEmptiedFileWithItsLock) {
    create(serviceKey + "\\Parameters");
    create("SOFTWARE\\A\\B");
    create("SOFTWARE\\C");

    // The path is given in lower case, and the key still has B below it: neither may stop the
    // deletion.
    ASSERT_EQ(registry.deleteKey(RootKey::LocalMachine, "software\\a"), ErrorSuccess);
    const auto machine = registry.load(RootKey::LocalMachine, "SOFTWARE");
    ASSERT_EQ(codeOf(machine), ErrorSuccess);
    EXPECT_FALSE(machine->hasKey(u"SOFTWARE\\A"));
    // The sibling must survive, and with it their common parent, which was created only as a step
    // on the way to them.
    EXPECT_TRUE(machine->hasKey(u"SOFTWARE\\C"));
    EXPECT_EQ(registry.deleteKey(RootKey::LocalMachine, "SOFTWARE\\A"), ErrorFileNotFound);
    EXPECT_EQ(registry.deleteKey(RootKey::LocalMachine, ""), ErrorAccessDenied);  // the root stays

    // The service's file is left without keys: it goes with its lock, the folder stays.
    ASSERT_EQ(registry.deleteKey(RootKey::LocalMachine, serviceKey), ErrorSuccess);
    EXPECT_FALSE(fs::exists(serviceHive));
    EXPECT_FALSE(fs::exists(serviceHive + ".lock"));
    EXPECT_TRUE(fs::is_directory(regDir + "/qvalbservice"));
    EXPECT_EQ(codeOf(registry.openKey(RootKey::LocalMachine, serviceKey, KeyAccess::Read)), ErrorFileNotFound);

    // Deleting what does not exist makes no folder.
    EXPECT_EQ(registry.deleteKey(RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\Other"),
              ErrorFileNotFound);
    EXPECT_FALSE(fs::exists(regDir + "/other"));
    // The folder is still there, but the hive and its lock are gone, so this create has to make
    // both anew.
    create(serviceKey);  // and a removed lock file is made again
    EXPECT_TRUE(fs::exists(serviceHive + ".lock"));
}

// A link in a registry folder is never followed: not for the hive, not for
// its lock, not for the folder itself. What it names stays as it was.
TEST_F(FileRegistryTest, LinksAreNeverFollowed) {
    const std::string outside = dir / "outside";
    const std::string victimText = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + serviceKey + "]\n\"allow\"=\"victim\"\n";
    // One link to plant: link is the path inside the registry where it is placed, target what it
    // points to, and traced the single error line expected.
    struct Case {
        const char* what;
        std::string link;
        std::string target;
        std::string traced;
    };
    const Case cases[] = {
        {"the hive, to a file", serviceHive, outside + "/victim",
         "Registry file " + serviceHive + " is a symbolic link: not used"},
        {"the hive, to a directory", serviceHive, outside,
         "Registry file " + serviceHive + " is a symbolic link: not used"},
        {"the lock, to a file not made yet", serviceHive + ".lock", outside + "/made",
         "Registry file " + serviceHive + ".lock is a symbolic link: not used"},
        {"the folder, to a directory", regDir + "/qvalbservice", outside,
         "Registry folder " + regDir + "/qvalbservice is a symbolic link: not used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all deletes a link itself and not what it points to, so clearing the registry
        // first cannot reach into the other folder. Both are rebuilt to give each case the same
        // start.
        fs::remove_all(regDir);
        fs::remove_all(outside);
        fs::create_directories(regDir + "/qvalbservice");
        fs::create_directories(outside);
        writeFile(outside + "/victim", victimText);
        fs::permissions(outside + "/victim", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        // Frees the path for the link: in the folder case it is the directory made a few lines
        // above, and create_symlink fails on a name already in use.
        fs::remove_all(c.link);
        fs::create_symlink(c.target, c.link);

        test::TraceCapture<char> trace(Error);
        const auto written = registry.createKey(RootKey::LocalMachine, serviceKey + "\\New");
        EXPECT_EQ(codeOf(written), ErrorAccessDenied);
        EXPECT_EQ(trace.sink.lines, std::vector<std::string>{c.traced});
        // True for the first two cases, where the link stands in place of the hive itself, the
        // file that a read opens.
        if (c.link == serviceHive) {
            EXPECT_EQ(codeOf(registry.openKey(RootKey::LocalMachine, serviceKey, KeyAccess::Read)), ErrorAccessDenied);
        }
        EXPECT_EQ(readFile(outside + "/victim"), victimText);
        // Only the victim may be there. A hive, lock or temporary file written through the link,
        // or the "made" file the lock link names, would raise the count to 2.
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
        // A writer that renames a finished file over the hive's path would replace the link
        // without touching its target, so the link itself is checked too.
        EXPECT_TRUE(fs::is_symlink(c.link));
    }
}

TEST_F(FileRegistryTest, WritesOnlyInAFolderNoOtherUserCanWrite) {
    // The trace is expected to give the group's name, or its number when the group database has no
    // entry for it.
    const std::string group = ::getgrgid(::getegid()) ? ::getgrgid(::getegid())->gr_name : std::to_string(::getegid());
    struct Case {
        fs::perms mode;
        std::string traced;
    };
    // Modes 0775 and 0757: each lets just one party besides the owner write, so the trace shows
    // which bit was noticed.
    const Case cases[] = {
        {fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec,
         "Registry folder " + regDir + " can be written by the group " + group + ": not written"},
        {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_all,
         "Registry folder " + regDir + " can be written by every user: not written"},
    };
    // The key must be made while the folder still has its first mode; afterwards the registry
    // refuses to write, and there would be no text to compare with.
    create("K");
    const std::string before = readFile(hive);
    for (const Case& c : cases) {
        fs::permissions(regDir, c.mode);
        test::TraceCapture<char> trace(Error);
        EXPECT_EQ(codeOf(registry.createKey(RootKey::LocalMachine, "New")), ErrorAccessDenied);
        EXPECT_EQ(trace.sink.lines, std::vector<std::string>{c.traced});
        EXPECT_EQ(readFile(hive), before);
    }
}

TEST_F(FileRegistryTest, RootWritesNoFolderOfAnotherUser) {
    // Changing a file's owner takes root's privilege on Linux, so an ordinary run skips this test.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
    create(serviceKey);
    // Only the folder changes hands; the hive inside still belongs to root, so the refusal can
    // only come from the folder's owner.
    ASSERT_EQ(::chown((regDir + "/qvalbservice").c_str(), 65534, 65534), 0);
    const passwd* nobody = ::getpwuid(65534);
    test::TraceCapture<char> trace(Error);
    EXPECT_EQ(codeOf(registry.createKey(RootKey::LocalMachine, serviceKey + "\\New")), ErrorAccessDenied);
    EXPECT_EQ(trace.sink.lines,
              std::vector<std::string>{"Registry folder " + regDir + "/qvalbservice belongs to the user " +
                                       (nobody ? nobody->pw_name : "65534") + ": written only as that user"});
    // Access for writing is refused at the open, not at the first write, while the same key can
    // still be opened for reading.
    EXPECT_EQ(codeOf(registry.openKey(RootKey::LocalMachine, serviceKey, KeyAccess::All)), ErrorAccessDenied);
    EXPECT_EQ(codeOf(registry.openKey(RootKey::LocalMachine, serviceKey, KeyAccess::Read)), ErrorSuccess);
}

TEST_F(FileRegistryTest, DistrustNamesWhoElseCouldChangeTheFile) {
    const std::string key = "SOFTWARE\\Quorvane\\Velgrade";
    EXPECT_EQ(registry.distrust(RootKey::LocalMachine, key), std::nullopt);  // no file: nothing is read
    create(key);
    const std::string group = ::getgrgid(::getegid()) ? ::getgrgid(::getegid())->gr_name : std::to_string(::getegid());
    const auto rw = fs::perms::owner_read | fs::perms::owner_write;
    // Mode 0755: others may list and enter the folder, but only the owner may write in it.
    const auto folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec;
    struct Case {
        fs::perms folderMode;
        fs::perms fileMode;
        std::optional<RegistryDistrust> expected;
    };
    // The first case is the ordinary 0755 folder with a 0644 file and gives no finding. In the
    // last one the file itself is closed to others, but whoever can write the folder can put
    // another file in its place, so the folder is the one named.
    const Case cases[] = {
        {folder, rw | fs::perms::group_read | fs::perms::others_read, std::nullopt},
        {folder, rw | fs::perms::group_write, RegistryDistrust{hive, "the group " + group}},
        {folder, rw | fs::perms::others_write, RegistryDistrust{hive, "every user"}},
        {folder | fs::perms::others_write, rw, RegistryDistrust{regDir, "every user"}},
    };
    for (const Case& c : cases) {
        fs::permissions(regDir, c.folderMode);
        fs::permissions(hive, c.fileMode);
        const auto distrust = registry.distrust(RootKey::LocalMachine, key);
        // Stops before the optional is read on a mismatch. The mode is printed in decimal: 0620
        // shows as 400.
        ASSERT_EQ(distrust.has_value(), c.expected.has_value()) << static_cast<int>(c.fileMode);
        if (distrust) {
            EXPECT_EQ(distrust->file, c.expected->file);
            EXPECT_EQ(distrust->writer, c.expected->writer);
        }
    }
    // Back to modes that give nobody else access, so that in the root-only part below the owner is
    // the one thing left to report.
    fs::permissions(regDir, folder);
    fs::permissions(hive, rw);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(hive.c_str(), 65534, 65534), 0);
        const passwd* nobody = ::getpwuid(65534);
        const auto distrust = registry.distrust(RootKey::LocalMachine, key);
        ASSERT_TRUE(distrust.has_value());
        EXPECT_EQ(distrust->file, hive);
        EXPECT_EQ(distrust->writer, std::string("the user ") + (nobody ? nobody->pw_name : "65534"));
    }
}

// The variable belongs to the whole process, and it is left unset at the end. Setting it to an
// empty string must act like not setting it, so both lead to the default directory.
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
    // _exit ends the child without running destructors or the rest of the test run; the child has
    // a copy of the parent's fixture and must not clean up in its name.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // This is the raw word from waitpid, not the exit code: a child ending with 2 gives 512, and
    // one killed by a signal is nonzero too. Compare it with 0 only.
    return status;
}

TEST_F(FileRegistryTest, TwoProcessesWritingAtOnceBothSurvive) {
    // The key has to exist before the fork, because the writers only open it.
    create("Shared");
    constexpr int writes = 40;
    auto writer = [&](const char* prefix) {
        // prefix is captured by value, since it is a parameter of the outer lambda and gone by the
        // time the returned one runs.
        return [&, prefix] {
            FileRegistry own(regDir);
            const auto key = own.openKey(RootKey::LocalMachine, "Shared", KeyAccess::All);
            if (!key) return 1;
            // Each write has to keep what the other process has put into the same file, so a
            // writer that read the hive before taking its turn would drop values.
            for (int i = 0; i < writes; ++i) {
                if ((*key)->setValue(std::string(prefix) + std::to_string(i), RegDword, regDwordBytes(i)) !=
                    ErrorSuccess)
                    return 2;
            }
            return 0;
        };
    };
    // Forked by hand because inChild waits for its child to end; using it twice would run the
    // writers one after the other.
    const pid_t first = ::fork();
    if (first == 0) ::_exit(writer("a")());
    const int second = inChild(writer("b"));
    int status = 0;
    ::waitpid(first, &status, 0);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(second, 0);

    const auto key = registry.openKey(RootKey::LocalMachine, "Shared", KeyAccess::Read);
    ASSERT_EQ(codeOf(key), ErrorSuccess);
    // The names do not overlap, a0 to a39 and b0 to b39, so all 80 values must be found, each with
    // its own number.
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
    // The delay before the kill grows by 7 ms a round, from 5 ms to 40 ms, to hit the writer at
    // different points of its work.
    for (int round = 0; round < 6; ++round) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            FileRegistry own(regDir);
            const auto key = own.openKey(RootKey::LocalMachine, "Burst", KeyAccess::All);
            if (!key) ::_exit(1);
            // 50 names are rewritten with 0 to 299 bytes, so the hive keeps changing its length
            // and a partly written file would show. At i = 350, for example, v0 goes from 0 bytes
            // to 50.
            for (std::uint32_t i = 0; i < 400; ++i) {
                (*key)->setValue("v" + std::to_string(i % 50), RegBinary,
                                 std::vector<std::byte>(i % 300, std::byte{0x5A}));
            }
            ::_exit(0);
        }
        ::usleep(static_cast<useconds_t>(5000 + round * 7000));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);

        // The child has been waited for, so nothing is still writing; what loads here is what the
        // kill left behind.
        const auto loaded = registry.load(RootKey::LocalMachine, "Burst");
        ASSERT_EQ(codeOf(loaded), ErrorSuccess) << "round " << round << "\n" << readFile(hive);
        ASSERT_TRUE(loaded->hasKey(u"Burst"));
    }
    // Creating a key that exists succeeds. The write that follows also shows that the dead
    // writer's lock does not block the next one.
    auto key = create("Burst");
    ASSERT_EQ(key->setValue("after", RegDword, regDwordBytes(1)), ErrorSuccess);
    // This check comes after that write, since it is a write that clears the temporaries of killed
    // writers; before it, one could still be lying here.
    for (const auto& entry : fs::directory_iterator(regDir)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("HKLM.reg.tmp.")) << entry.path();
    }
}

}  // namespace
}  // namespace qv::platform
