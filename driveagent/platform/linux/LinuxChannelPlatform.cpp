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
    if (!linux_::configuredSocketPath() && linux_::XrdpChannel::isAvailable()) {
        platform.channel = std::make_unique<linux_::XrdpChannel>(platform.sessionId);
        // xrdp's channel server learns the session's channels a moment after
        // the session starts, closes the channel when the client leaves and
        // offers it again when a client comes back; it drops every byte of a
        // channel that xrdp.ini does not enable.
        platform.openAttempts = 20;
        platform.followsClient = true;
        platform.silenceHint = u"xrdp passes it only when the [Channels] section of /etc/xrdp/xrdp.ini has QVDMP=true";
    } else
        platform.channel = std::make_unique<linux_::SocketChannel>(platform.sessionId);
    platform.disconnectEvent = std::make_unique<linux_::FifoEvent>();
    platform.reconnectEvent = std::make_unique<linux_::FifoEvent>();
    platform.waiter = std::make_unique<linux_::PollWaiter>();
    return platform;
}

}  // namespace qv::dm::platform
