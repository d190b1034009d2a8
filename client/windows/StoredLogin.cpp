/*
 * Looks up the login a user keeps for one file server and hands it on as UTF-8. readStoredLogin
 * builds the target name, ReadCredential holds the system's buffer while the function runs, and
 * passwordOf converts the password out of it. The caller must tell three results apart: a login, a
 * null pointer for no credential, and an error text.
 */
#include "client/windows/StoredLogin.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include "support/format/Format.h"
#include "support/platform/win32/WideText.h"
#include "support/text/Utf.h"

namespace qv::dm::client::win32 {

namespace {

// The credential as the system hands it over; its password is wiped before it is freed.
class ReadCredential {
public:
    explicit ReadCredential(const std::wstring& target) {
        if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential_)) {
            // Read at once, before another system call can replace the thread's last error.
            error_ = ::GetLastError();
            credential_ = nullptr;
        }
    }
    ~ReadCredential() {
        if (credential_ == nullptr) return;
        if (credential_->CredentialBlob != nullptr)
            ::SecureZeroMemory(credential_->CredentialBlob, credential_->CredentialBlobSize);
        ::CredFree(credential_);
    }
    // A copy would wipe and free the same buffer a second time.
    ReadCredential(const ReadCredential&) = delete;
    ReadCredential& operator=(const ReadCredential&) = delete;

    const CREDENTIALW* get() const { return credential_; }
    DWORD error() const { return error_; }

private:
    PCREDENTIALW credential_ = nullptr;
    DWORD error_ = 0;
};

// The stored password (UTF-16, as cmdkey and the Credential Manager store it)
// as UTF-8, converted straight into its one buffer: no copy is left behind.
Expected<SecretUtf8, std::string> passwordOf(const CREDENTIALW& credential) {
    // The blob size counts bytes, so 7 bytes cannot be whole UTF-16 units, while 16 bytes are 8
    // units.
    if (credential.CredentialBlobSize % sizeof(wchar_t) != 0) return Unexpected(std::string("is not a UTF-16 text"));
    const auto* text = reinterpret_cast<const wchar_t*>(credential.CredentialBlob);
    // Zeros at the end are not part of the password: 10 bytes holding "abcd" and a terminator give
    // 5, then 4.
    int length = static_cast<int>(credential.CredentialBlobSize / sizeof(wchar_t));
    while (length > 0 && text[length - 1] == L'\0') --length;
    // An empty password is valid; WideCharToMultiByte would fail on length 0 and turn it into an
    // error.
    if (length == 0) return SecretUtf8();
    // This call only measures. WC_ERR_INVALID_CHARS makes an unpaired surrogate fail instead of
    // silently becoming another character in the password.
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return Unexpected(std::string("is not a UTF-16 text"));
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, bytes.data(), size, nullptr, nullptr);
    return SecretUtf8(std::move(bytes));
}

}  // namespace

Expected<std::shared_ptr<const Login>, std::string> readStoredLogin(std::u16string_view server) {
    const std::u16string target = credentialPrefix + std::u16string(server);
    const ReadCredential credential(qv::platform::win32::wide(target));
    if (credential.get() == nullptr) {
        if (credential.error() == ERROR_NOT_FOUND) return std::shared_ptr<const Login>();
        return Unexpected(format("the credential %s could not be read (error %lu)", toUtf8(target),
                                 static_cast<unsigned long>(credential.error())));
    }
    const wchar_t* user = credential.get()->UserName;
    if (user == nullptr || *user == L'\0') return Unexpected(format("the credential %s names no user", toUtf8(target)));
    auto password = passwordOf(*credential.get());
    // passwordOf words its error as the end of this sentence: "... QVDMP/fileserver is not a
    // UTF-16 text".
    if (!password) return Unexpected(format("the password of the credential %s %s", toUtf8(target), password.error()));
    return std::make_shared<const Login>(Login{qv::platform::win32::utf8(user), std::move(*password)});
}

}  // namespace qv::dm::client::win32
