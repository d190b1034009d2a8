// The channel platform of a Windows terminal server: the session's virtual
// channel, or the loopback test transport when QUORVANE_CHANNEL_TCP is set;
// the session events as named kernel events; the session id of this process.

#include <cstdlib>

#include "driveagent/platform/ChannelPlatform.h"
#include "driveagent/platform/win32/HandleWaiter.h"
#include "driveagent/platform/win32/KernelEvent.h"
#include "driveagent/platform/win32/TcpChannel.h"
#include "driveagent/platform/win32/WtsChannel.h"

namespace qv::dm::platform {

ChannelPlatform systemChannelPlatform() {
    ChannelPlatform platform;
    DWORD session = 0;
    if (::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) platform.sessionId = session;
    if (const char* endpoint = std::getenv("QUORVANE_CHANNEL_TCP"); endpoint != nullptr && *endpoint != '\0')
        platform.channel = std::make_unique<win32::TcpChannel>(endpoint);
    else
        platform.channel = std::make_unique<win32::WtsChannel>();
    platform.disconnectEvent = std::make_unique<win32::KernelEvent>();
    platform.reconnectEvent = std::make_unique<win32::KernelEvent>();
    platform.waiter = std::make_unique<win32::HandleWaiter>();
    return platform;
}

}  // namespace qv::dm::platform
