#include "tools/qvdmp-peer/PeerPlatform.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "driveagent/platform/win32/KernelEvent.h"

namespace qv::dm::peer {

// The C runtime of Windows has no line buffering: no buffering at all.
void unbufferOutput() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

std::uint32_t defaultSessionId() {
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return session;
}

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
    if (error == ERROR_FILE_NOT_FOUND)
        std::printf("%s: no agent is listening\n", what.c_str());
    else
        std::printf("%s: error %lu\n", what.c_str(), error);
    return false;
}

}  // namespace qv::dm::peer
