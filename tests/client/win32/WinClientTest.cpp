// The Windows addin's edges on the real system calls (under Wine in CI): the
// shares read from two registry roots, the login read from the Credential
// Manager, and the log's lines.

#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "client/windows/ClientLog.h"
#include "client/windows/RegistryShares.h"
#include "client/windows/StoredLogin.h"

namespace qv::dm::client::win32 {
namespace {

// A key of the test's own under HKCU, deleted with everything below it.
class TestKey {
public:
    explicit TestKey(const std::wstring& name)
        : path_(L"Software\\QuorvaneTest\\" + std::to_wstring(::GetCurrentProcessId()) + L"\\" + name) {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    }
    ~TestKey() {
        ::RegCloseKey(key_);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }
    void text(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
        ::RegSetValueExW(key_, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    void number(const wchar_t* name, DWORD value) {
        ::RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    HKEY root() const { return key_; }

private:
    std::wstring path_;
    HKEY key_ = nullptr;
};

TEST(WinClient, SharesFromTheUsersAndTheMachinesKeys) {
    TestKey machine(L"machine"), user(L"user");
    machine.text(L"H:Home", L"smb://fileserver/home");
    machine.text(L"P", L"smb://fileserver/old");
    user.text(L"p+", L"smb://fileserver/%QV_TEST_SHARE%", REG_EXPAND_SZ);
    user.text(L"S", L"smb://fileserver/%QV_TEST_SHARE%");  // REG_SZ: taken as written
    user.number(L"T", 1);
    ::SetEnvironmentVariableW(L"QV_TEST_SHARE", L"data");
    machine.text(L"Shares", L"smb://fileserver/s");
    const auto settings = readConfiguredShares(machine.root(), user.root(), L"");
    ASSERT_EQ(settings.shares.size(), 3u);
    EXPECT_EQ(settings.shares[0].uri, u"smb://fileserver/home");
    EXPECT_EQ(settings.shares[0].displayName, u"Home");
    EXPECT_EQ(settings.shares[1].uri, u"smb://fileserver/data");
    EXPECT_EQ(settings.shares[1].search, Share::Search::Up);
    EXPECT_EQ(settings.shares[2].uri, u"smb://fileserver/%QV_TEST_SHARE%");
    EXPECT_EQ(settings.lines, (std::vector<std::string>{" value \"Shares\": expected LETTER[+|-][:NAME]=URI; left out",
                                                        " value \"T\": not a text value; left out"}));
    EXPECT_TRUE(readShareValues(HKEY_CURRENT_USER, L"Software\\QuorvaneTest\\missing").empty());
}

class StoredLoginTest : public ::testing::Test {
protected:
    void store(const std::wstring& user, const std::wstring& password) {
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        credential.UserName = const_cast<wchar_t*>(user.c_str());
        credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<wchar_t*>(password.data()));
        credential.CredentialBlobSize = static_cast<DWORD>(password.size() * sizeof(wchar_t));
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        ASSERT_TRUE(::CredWriteW(&credential, 0)) << ::GetLastError();
    }
    void TearDown() override { ::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0); }

    const std::u16string server = u"qvtest-server";
    std::wstring target = L"QVDMP/" + std::wstring(server.begin(), server.end());
};

TEST_F(StoredLoginTest, ReadsTheServersGenericCredential) {
    const auto none = readStoredLogin(server);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, nullptr);

    store(L"CORP\\alice", L"p\u00e4ss w\u00f6rd");
    const auto login = readStoredLogin(server);
    ASSERT_TRUE(login) << login.error();
    ASSERT_NE(*login, nullptr);
    EXPECT_EQ((*login)->user, "CORP\\alice");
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
        ClientLog log(path.wstring());
        log.write("H: connected");
        log.write("P: connected as X:\r\nforged line");
    }
    std::ifstream in(path);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first.substr(19), " H: connected");  // after "YYYY-MM-DD hh:mm:ss"; CR LF read as a line end
    EXPECT_EQ(second.substr(19), " P: connected as X:\\r\\nforged line");
    in.close();
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace qv::dm::client::win32
