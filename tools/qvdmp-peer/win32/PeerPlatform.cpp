/*
 * Supplies the Windows side of the peer tool: output buffering, the session and channel defaults,
 * event signalling, and the reading of a password file. The password path is the strict one:
 * readPasswordFile opens the file once, checks its kind, then asks exposure who owns it and who
 * may read it, and only then reads the bytes. Each check and the read itself use the same handle,
 * so a file swapped in under the same path meanwhile is not picked up. Failures come back as text
 * for the user, not as exceptions.
 */
#include "tools/qvdmp-peer/PeerPlatform.h"

#include <windows.h>
// After windows.h, whose types they use.
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "driveagent/platform/win32/KernelEvent.h"
#include "support/format/Format.h"
#include "support/platform/win32/WideText.h"

namespace qv::dm::peer {

namespace {

// A password is a line; a longer file is not a password file.
constexpr DWORD maxPasswordFileSize = 4096;

// unique_ptr skips the deleter for null only, so INVALID_HANDLE_VALUE must be ruled out before a
// handle is wrapped, as readPasswordFile does.
struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// For memory that Windows allocates for the caller, here the SID string and the security
// descriptor, which must go back through LocalFree, not delete.
struct LocalFreer {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

std::string errorText(DWORD error) {
    return format("%s (error %lu)", qv::platform::win32::utf8(qv::platform::win32::systemMessage(error)),
                  static_cast<unsigned long>(error));
}

std::string sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) return "an unknown account";
    const std::unique_ptr<void, LocalFreer> owned(text);
    return qv::platform::win32::utf8(text);
}

// The SID of the account the tool runs as; empty when it cannot be had.
std::vector<BYTE> userSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    const UniqueHandle owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    // The call above passes no buffer and is expected to fail; it only stores the needed size. A
    // size still at 0 means that even this went wrong.
    std::vector<BYTE> information(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, information.data(), size, &size)) return {};
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(information.data())->User.Sid;
    // The SID in the token data points into that same buffer, so it is copied out before the
    // buffer is freed on return.
    std::vector<BYTE> copy(::GetLengthSid(sid));
    if (!::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
    return copy;
}

// The account, SYSTEM and the Administrators may read a file of the
// account's own, as OpenSSH for Windows lets them read a private key.
bool mayRead(PSID sid, PSID user) {
    // The last SID, OWNER RIGHTS, stands for whoever owns the file. It is acceptable because
    // exposure has already established that the owner is the user.
    return ::EqualSid(sid, user) || ::IsWellKnownSid(sid, WinLocalSystemSid) ||
           ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(sid, WinCreatorOwnerRightsSid);
}

// Why the file's owner or access list lets another account read it; nothing when they do not.
std::optional<std::string> exposure(HANDLE file) {
    // An empty result must stop here: without a SID of the user there is nothing to compare the
    // owner and the entries with, so the file is refused.
    std::vector<BYTE> user = userSid();
    if (user.empty()) return std::string("is refused: the account running this tool is not known");
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = ::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                          &owner, nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return "is refused: its owner and access list cannot be read: " + errorText(error);
    // owner and dacl point into the descriptor, so it has to live until the last entry has been
    // looked at.
    const std::unique_ptr<void, LocalFreer> owned(descriptor);
    if (owner == nullptr || !::EqualSid(owner, user.data()))
        return "is refused: it is not owned by you (" + (owner ? sidText(owner) : std::string("no owner")) + ")";
    // A missing list and an empty one are opposites: no list grants everyone access, while a list
    // with no entries grants none and passes the loop below.
    if (dacl == nullptr) return std::string("is refused: it has no access list, so everyone may read it");
    // One shared bit is enough to count as reading. An entry with mask 0x120089
    // (FILE_GENERIC_READ) contains FILE_READ_DATA, 0x1, and matches; one with only
    // FILE_READ_ATTRIBUTES, 0x80, does not. The generic bits are listed because an entry may hold
    // them unmapped.
    constexpr ACCESS_MASK readAccess = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // An inherit-only entry applies to children, not to this object. Deny entries are passed
        // over too, so an allow entry gets the file refused even where a deny entry would cancel
        // it.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        const PSID sid = &allowed->SidStart;
        if ((allowed->Mask & readAccess) != 0 && !mayRead(sid, user.data()))
            return "is refused: its access list lets " + sidText(sid) + " read it";
    }
    return std::nullopt;
}

}  // namespace

// The C runtime of Windows has no line buffering: no buffering at all.
void unbufferOutput() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

std::uint32_t defaultSessionId() {
    // Stays 0 when the lookup fails, so the caller then gets session 0.
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return session;
}

// The session number is ignored: the address comes from the environment alone. A variable set to
// nothing counts as not set.
std::optional<std::string> defaultChannelAddress(std::uint32_t) {
    const char* endpoint = std::getenv("QUORVANE_CHANNEL_TCP");
    if (endpoint != nullptr && *endpoint != '\0') return std::string(endpoint);
    std::fprintf(stderr, "qvdmp-peer: give --socket 127.0.0.1:PORT or set QUORVANE_CHANNEL_TCP\n");
    return std::nullopt;
}

bool signalSessionEvent(const std::u16string& eventName, const std::string& what) {
    const unsigned long error = qv::dm::platform::win32::signalEvent(eventName);
    if (error == 0) {
        std::printf("signalled %s\n", what.c_str());
        return true;
    }
    // No event of that name exists, which is reported as nobody listening rather than as a bare
    // error number.
    if (error == ERROR_FILE_NOT_FOUND)
        std::printf("%s: no agent is listening\n", what.c_str());
    else
        std::printf("%s: error %lu\n", what.c_str(), error);
    return false;
}

Expected<SecretUtf8, std::string> readPasswordFile(const std::string& path) {
    // Sharing for reading only makes the open fail while another program has the file open for
    // writing, and keeps new writers out until the handle is closed. READ_CONTROL is the right
    // that exposure needs to query the owner and the access list.
    const std::string name = "password file " + path;
    // A link is opened as itself, and refused.
    const HANDLE opened = ::CreateFileW(qv::platform::win32::wide(path).c_str(), GENERIC_READ | READ_CONTROL,
                                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return Unexpected(name + ": " + errorText(::GetLastError()));
    const UniqueHandle file(opened);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file.get(), &information))
        return Unexpected(name + ": " + errorText(::GetLastError()));
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Unexpected(name + " is refused: it is a symbolic link");
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ::GetFileType(file.get()) != FILE_TYPE_DISK)
        return Unexpected(name + " is not a regular file");
    if (const auto why = exposure(file.get())) return Unexpected(name + " " + *why);
    const std::string tooLong = format("%s is refused: over %lu bytes", name, maxPasswordFileSize);
    if (information.nFileSizeHigh != 0 || information.nFileSizeLow > maxPasswordFileSize) return Unexpected(tooLong);

    // The extra byte tells a full file from one that is too long. After 4096 bytes the loop asks
    // for one more: getting 0 means the end, getting 1 means over the limit.
    std::string text(maxPasswordFileSize + 1, '\0');  // one allocation: it holds the secret
    DWORD total = 0;
    // total grows only after a pass that neither broke off nor returned, so it counts the bytes
    // accepted so far and is the offset of the next read.
    for (DWORD got = 0;; total += got) {
        if (!::ReadFile(file.get(), text.data() + total, maxPasswordFileSize + 1 - total, &got, nullptr)) {
            // Saved first, since later calls may change the last error. The bytes already read are
            // then moved into a SecretUtf8, so that they end in the same type as a password read
            // in full.
            const DWORD error = ::GetLastError();
            SecretUtf8 discard(std::move(text));
            return Unexpected(name + ": " + errorText(error));
        }
        if (got == 0) break;
        if (total + got > maxPasswordFileSize) {
            SecretUtf8 discard(std::move(text));
            return Unexpected(tooLong);
        }
    }
    text.resize(total);
    return SecretUtf8(std::move(text));
}

}  // namespace qv::dm::peer
