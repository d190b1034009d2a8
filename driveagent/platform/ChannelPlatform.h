#pragma once
// The platform pieces behind ServerChannel: the virtual channel, the two
// session events, the waiter and the session id of this process.

#include <cstdint>
#include <memory>

#include "driveagent/platform/NamedEvent.h"
#include "driveagent/platform/VirtualChannel.h"
#include "driveagent/platform/Waiter.h"

namespace qv::dm::platform {

struct ChannelPlatform {
    std::unique_ptr<VirtualChannel> channel;
    std::unique_ptr<NamedEvent> disconnectEvent;
    std::unique_ptr<NamedEvent> reconnectEvent;
    std::unique_ptr<Waiter> waiter;
    std::uint32_t sessionId = 0;
};

// The real pieces of the system the agent runs on.
ChannelPlatform systemChannelPlatform();

}  // namespace qv::dm::platform
