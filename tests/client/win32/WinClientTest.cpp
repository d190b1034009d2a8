// The Windows addin's edges on the real system calls (under Wine in CI): the
// shares of the connected RDP server read from two registry roots, the
// server's name from the connected event, the login read from the Credential
// Manager, and the log's lines.

#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "client/windows/ClientLog.h"
#include "client/windows/ConnectedServer.h"
#include "client/windows/RegistryShares.h"
#include "client/windows/StoredLogin.h"
#include "support/text/Utf.h"

namespace qv::dm::client::win32 {
namespace {

// A key of the test's own under HKCU, deleted with everything below it.
class TestKey {
public:
    // The process id in the path keeps two runs at the same time apart, and name keeps the keys of
    // one test apart. RegCreateKeyExW also makes the missing keys on the way down.
    explicit TestKey(const std::wstring& name)
        : path_(L"Software\\QuorvaneTest\\" + std::to_wstring(::GetCurrentProcessId()) + L"\\" + name) {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    }
    // The tree is deleted by its path, so the handle can be closed first.
    ~TestKey() {
        ::RegCloseKey(key_);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }
    // A value of the key below this one named server ("" for this one), made when missing.
    void text(const wchar_t* server, const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
        ::RegSetKeyValueW(key_, server, name, type, value.c_str(),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    void number(const wchar_t* server, const wchar_t* name, DWORD value) {
        ::RegSetKeyValueW(key_, server, name, REG_DWORD, &value, sizeof value);
    }
    // Stands in for a registry root in the calls under test. The TestKey still owns the handle, so
    // it must outlive its use.
    HKEY root() const { return key_; }

private:
    std::wstring path_;
    HKEY key_ = nullptr;
};

// The user's values are laid over the machine's, letter by letter. H comes from the machine, P
// from both with the user's winning, and S from the user, which makes three shares.
TEST(WinClient, SharesFromTheUsersAndTheMachinesKeysOfTheServer) {
    TestKey machine(L"machine"), user(L"user");
    machine.text(L"*.corp.example", L"H:Home", L"smb://fileserver/home");
    // Replaced by the user's "p+" below, as the letter's case does not count: "old" must not come
    // out.
    machine.text(L"*.corp.example", L"P", L"smb://fileserver/old");
    machine.text(L"*.example", L"X", L"smb://fileserver/wider");  // a closer key names the server
    // Registry key names ignore case, so this and "ts1.corp.example" below are one key. It keeps
    // the spelling it was made with, which is why the expected line says "TS1".
    user.text(L"TS1.corp.example", L"p+", L"smb://fileserver/%QV_TEST_SHARE%", REG_EXPAND_SZ);
    user.text(L"ts1.corp.example", L"S", L"smb://fileserver/%QV_TEST_SHARE%");  // REG_SZ: taken as written
    user.number(L"ts1.corp.example", L"T", 1);
    user.text(L"ts2.corp.example", L"U", L"smb://fileserver/other");  // another server's
    user.text(L"", L"V", L"smb://fileserver/any");                    // no server's
    ::SetEnvironmentVariableW(L"QV_TEST_SHARE", L"data");
    // A second character other than "+", "-" or ":" does not fit the form, so this value gives a
    // line instead of a share.
    machine.text(L"*.corp.example", L"Shares", L"smb://fileserver/s");
    const auto settings = readConfiguredShares(u"ts1.corp.example", machine.root(), user.root(), L"");
    ASSERT_EQ(settings.shares.size(), 3u);
    EXPECT_EQ(settings.shares[0].uri, u"smb://fileserver/home");
    EXPECT_EQ(settings.shares[0].displayName, u"Home");
    EXPECT_EQ(settings.shares[1].uri, u"smb://fileserver/data");
    EXPECT_EQ(settings.shares[1].search, Share::Search::Up);
    EXPECT_EQ(settings.shares[2].uri, u"smb://fileserver/%QV_TEST_SHARE%");
    // The machine's line comes before the user's, and one bad value does not cost the good ones
    // beside it.
    EXPECT_EQ(settings.lines,
              (std::vector<std::string>{"*.corp.example value \"Shares\": expected LETTER[+|-][:NAME]=URI; left out",
                                        "TS1.corp.example value \"T\": not a text value; left out"}));

    // A server no key names gets nothing, whatever the others have.
    for (const char16_t* server : {u"ts1.corp.example.evil", u"example", u"", u"ts1"}) {
        // The whole name has to match: "*.corp.example" does not take a name that merely contains
        // it, "*.example" does not take the bare "example", and "ts1" is not completed to a longer
        // name.
        const auto none = readConfiguredShares(server, machine.root(), user.root(), L"");
        EXPECT_TRUE(none.shares.empty()) << toUtf8(server);
        EXPECT_TRUE(none.lines.empty()) << toUtf8(server);
    }
    // A missing key reads as no values, not as a failure.
    EXPECT_TRUE(readShareValues(HKEY_CURRENT_USER, L"Software\\QuorvaneTest\\missing").empty());

    std::vector<std::string> lines;
    // True because some key names a server. Only the value directly in the user's root is
    // reported; the malformed values in the servers' keys are left to readConfiguredShares.
    EXPECT_TRUE(anyServerConfigured(lines, machine.root(), user.root(), L""));
    EXPECT_EQ(lines, std::vector<std::string>{
                         " value \"V\": names no RDP server; left out (it belongs in a key named after the server)"});
    TestKey empty(L"empty");
    lines.clear();
    EXPECT_FALSE(anyServerConfigured(lines, empty.root(), empty.root(), L""));
    EXPECT_TRUE(lines.empty());
}

// The server's name as the client's connected event gives it, in either character type.
TEST(WinClient, TheConnectedServersNameInEitherCharacterType) {
    const char ansi[] = "ts1.corp.example";
    const wchar_t utf16[] = L"ts1.corp.example";
    // The length is in bytes with the terminator: 17 for the ANSI text, 34 for the UTF-16 one,
    // where wchar_t has two bytes.
    EXPECT_EQ(connectedServerName(ansi, sizeof ansi), u"ts1.corp.example");
    EXPECT_EQ(connectedServerName(utf16, sizeof utf16), u"ts1.corp.example");
    EXPECT_EQ(connectedServerName(L"a", sizeof(L"a")), u"a");
    // The shortest case to tell apart: the bytes 61 00 are "a" with its end in ANSI, but also a
    // single UTF-16 unit without one. Both readings must give "a".
    EXPECT_EQ(connectedServerName("a", 2), u"a");
    EXPECT_EQ(connectedServerName(ansi, 3), u"ts1") << "no further than the length";
    EXPECT_EQ(connectedServerName(nullptr, 0), u"");
    EXPECT_EQ(connectedServerName("", 1), u"");
    // A name of 300 characters gives an empty result, not a shortened name that could match
    // another server's key.
    const std::string tooLong(300, 'a');
    EXPECT_EQ(connectedServerName(tooLong.c_str(), static_cast<std::uint32_t>(tooLong.size() + 1)), u"");
}

class StoredLoginTest : public ::testing::Test {
protected:
    // Writing again under the same target and type replaces the credential, so a test may call
    // this repeatedly. The casts only satisfy the structure's non-const pointers.
    void store(const std::wstring& user, const std::wstring& password) {
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        credential.UserName = const_cast<wchar_t*>(user.c_str());
        credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<wchar_t*>(password.data()));
        // In bytes and without a terminator: the nine characters of the first password make 18.
        // The reader has to go by this size.
        credential.CredentialBlobSize = static_cast<DWORD>(password.size() * sizeof(wchar_t));
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        ASSERT_TRUE(::CredWriteW(&credential, 0)) << ::GetLastError();
    }
    // The credential outlives the process, so it is deleted here, also after a failed assertion.
    // When none was stored the call just fails.
    void TearDown() override { ::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0); }

    const std::u16string server = u"qvtest-server";
    // Built from server, which must therefore be declared first.
    std::wstring target = L"QVDMP/" + std::wstring(server.begin(), server.end());
};

TEST_F(StoredLoginTest, ReadsTheServersGenericCredential) {
    const auto none = readStoredLogin(server);
    ASSERT_TRUE(none) << none.error();
    // No credential is a success holding a null pointer; an error is kept for one that cannot be
    // used.
    EXPECT_EQ(*none, nullptr);

    store(L"CORP\\alice", L"p\u00e4ss w\u00f6rd");
    const auto login = readStoredLogin(server);
    ASSERT_TRUE(login) << login.error();
    ASSERT_NE(*login, nullptr);
    EXPECT_EQ((*login)->user, "CORP\\alice");
    // The password comes back as UTF-8: U+00E4 becomes C3 A4 and U+00F6 becomes C3 B6.
    EXPECT_EQ((*login)->password.view(), "p\xc3\xa4ss w\xc3\xb6rd");

    store(L"", L"secret");
    const auto noUser = readStoredLogin(server);
    ASSERT_FALSE(noUser);
    EXPECT_EQ(noUser.error(), "the credential QVDMP/" + std::string(server.begin(), server.end()) + " names no user");
}

TEST(WinClient, LogLinesAreStampedAndMadeSafe) {
    const auto path =
        std::filesystem::temp_directory_path() / ("qvdmp-client-" + std::to_string(::GetCurrentProcessId()) + ".log");
    {
        // The block closes the log before it is read and removed.
        ClientLog log(path.wstring());
        log.write("H: connected");
        log.write("P: connected as X:\r\nforged line");
    }
    std::ifstream in(path);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first.substr(19), " H: connected");  // after "YYYY-MM-DD hh:mm:ss"; CR LF read as a line end
    // The line break inside the message is written as the four characters \r\n, so the text after
    // it cannot pass for a line of its own.
    EXPECT_EQ(second.substr(19), " P: connected as X:\\r\\nforged line");
    // Windows does not remove a file that this stream still holds open.
    in.close();
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace qv::dm::client::win32
