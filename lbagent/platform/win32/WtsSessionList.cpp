// The sessions of a Windows terminal server from the Terminal Services API:
// every session with a user that is active (or shadowed) or disconnected,
// its user as "DOMAIN\user", and the time it connected or disconnected.

#include <windows.h>
#include <wtsapi32.h>

#include <cstdint>
#include <memory>

#include "lbagent/platform/SessionList.h"
#include "support/platform/win32/WideText.h"

namespace qv::platform {

namespace {

// FILETIME ticks (100 ns since 1601) to seconds since 1970; 0 stays 0.
std::int64_t epochSeconds(const LARGE_INTEGER& time) {
    constexpr std::int64_t ticksTo1970 = 116444736000000000LL;
    if (time.QuadPart <= ticksTo1970) return 0;
    return (time.QuadPart - ticksTo1970) / 10'000'000;
}

struct WtsMemory {
    void operator()(void* memory) const { ::WTSFreeMemory(memory); }
};

class WtsSessionList : public SessionList {
public:
    std::optional<std::vector<UserSession>> list() override {
        WTS_SESSION_INFOW* raw = nullptr;
        DWORD count = 0;
        if (!::WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &raw, &count)) return std::nullopt;
        const std::unique_ptr<WTS_SESSION_INFOW, WtsMemory> enumerated(raw);
        std::vector<UserSession> sessions;
        for (DWORD i = 0; i < count; ++i) {
            LPWSTR buffer = nullptr;
            DWORD bytes = 0;
            if (!::WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, raw[i].SessionId, WTSSessionInfo, &buffer,
                                               &bytes))
                continue;  // gone since the enumeration
            const std::unique_ptr<WCHAR, WtsMemory> held(buffer);
            if (bytes < sizeof(WTSINFOW)) continue;
            const auto* info = reinterpret_cast<const WTSINFOW*>(buffer);
            const bool connected = info->State == WTSActive || info->State == WTSShadow;
            if ((!connected && info->State != WTSDisconnected) || info->UserName[0] == L'\0') continue;
            std::string user = win32::utf8(info->UserName);
            if (info->Domain[0] != L'\0') user = win32::utf8(info->Domain) + "\\" + user;
            const LARGE_INTEGER& changed = connected ? info->ConnectTime : info->DisconnectTime;
            sessions.push_back(UserSession{std::move(user), connected,
                                           epochSeconds(changed.QuadPart != 0 ? changed : info->LogonTime)});
        }
        return sessions;
    }
};

}  // namespace

std::unique_ptr<SessionList> makeSystemSessionList() { return std::make_unique<WtsSessionList>(); }

}  // namespace qv::platform
