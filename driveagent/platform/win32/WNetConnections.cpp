/*
 * Translates the agent's connection requests into WNet calls and hands each outcome to the done
 * callback, which runs exactly once, before the method returns.
 */
#include "driveagent/platform/win32/WNetConnections.h"

#include <windows.h>
#include <winnetwk.h>

#include "support/platform/win32/WideText.h"

namespace qv::dm::platform::win32 {

using qv::platform::win32::wide;

namespace {

// A text for a NETRESOURCE field: none when empty.
wchar_t* fieldOf(std::wstring& text) { return text.empty() ? nullptr : text.data(); }

}  // namespace

void WNetConnections::addConnection(const NetResource& resource, const std::optional<SecretText>& password,
                                    const std::optional<std::u16string>& userName, Done done) {
    // NETRESOURCEW only points at its texts, so these copies must live until the WNet call has
    // returned.
    std::wstring localName = wide(resource.localName);
    std::wstring remoteName = wide(resource.remoteName);
    std::wstring comment = wide(resource.comment);
    std::wstring provider = wide(resource.provider);
    NETRESOURCEW net{};
    net.dwScope = resource.scope;
    net.dwType = resource.type;
    net.dwDisplayType = resource.displayType;
    net.dwUsage = resource.usage;
    net.lpLocalName = fieldOf(localName);
    net.lpRemoteName = fieldOf(remoteName);
    net.lpComment = fieldOf(comment);
    net.lpProvider = fieldOf(provider);
    const std::wstring user = userName ? wide(*userName) : std::wstring();
    // char16_t and wchar_t are both UTF-16 on Windows: the secret is passed without a copy.
    const auto* secret = password ? reinterpret_cast<const wchar_t*>(password->c_str()) : nullptr;
    // A null password or user name asks Windows for its defaults, which differs from passing an
    // empty text; hence the optionals become null only when unset. The flags of 0 leave the
    // connection out of the user's profile.
    const DWORD rc = ::WNetAddConnection2W(&net, secret, userName ? user.c_str() : nullptr, 0);
    if (rc != NO_ERROR) return done(Unexpected(static_cast<std::uint32_t>(rc)));
    done({});
}

void WNetConnections::cancelConnection(std::u16string_view localName, bool force, Done done) {
    // Without force, Windows refuses to drop a connection that has open files or jobs, and that
    // error goes to done. The temporary wide text lives until the call ends.
    const DWORD rc = ::WNetCancelConnection2W(wide(localName).c_str(), 0, force ? TRUE : FALSE);
    if (rc != NO_ERROR) return done(Unexpected(static_cast<std::uint32_t>(rc)));
    done({});
}

}  // namespace qv::dm::platform::win32
