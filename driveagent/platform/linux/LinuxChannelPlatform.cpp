// The channel platform of a Linux terminal server. The channel is a local
// socket when QUORVANE_CHANNEL_SOCKET names one, else xrdp's channel library
// when the machine has it, else the socket at the session's default path.

#include "driveagent/platform/ChannelPlatform.h"
#include "driveagent/platform/linux/FifoEvent.h"
#include "driveagent/platform/linux/PollWaiter.h"
#include "driveagent/platform/linux/RuntimePaths.h"
#include "driveagent/platform/linux/SocketChannel.h"
#include "driveagent/platform/linux/XrdpChannel.h"

namespace qv::dm::platform {

ChannelPlatform systemChannelPlatform() {
    ChannelPlatform platform;
    platform.sessionId = linux_::sessionIdFromEnvironment();
    if (!linux_::configuredSocketPath() && linux_::XrdpChannel::isAvailable())
        platform.channel = std::make_unique<linux_::XrdpChannel>();
    else
        platform.channel = std::make_unique<linux_::SocketChannel>(platform.sessionId);
    platform.disconnectEvent = std::make_unique<linux_::FifoEvent>();
    platform.reconnectEvent = std::make_unique<linux_::FifoEvent>();
    platform.waiter = std::make_unique<linux_::PollWaiter>();
    return platform;
}

}  // namespace qv::dm::platform
