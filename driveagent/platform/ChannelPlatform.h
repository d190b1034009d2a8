#pragma once
// The platform pieces behind ServerChannel: the virtual channel, the two
// session events, the waiter and the session id of this process.

#include <cstdint>
#include <memory>
#include <string>

#include "driveagent/platform/NamedEvent.h"
#include "driveagent/platform/VirtualChannel.h"
#include "driveagent/platform/Waiter.h"
#include "support/platform/Clock.h"

namespace qv::dm::platform {

struct ChannelPlatform {
    std::unique_ptr<VirtualChannel> channel;
    std::unique_ptr<NamedEvent> disconnectEvent;
    std::unique_ptr<NamedEvent> reconnectEvent;
    std::unique_ptr<Waiter> waiter;
    std::uint32_t sessionId = 0;
    // Measures how long a frame has been arriving.
    const qv::platform::Clock* clock = &qv::platform::systemClock();

    // The first open is tried this often, this far apart: a channel may be
    // offered a moment after the session starts.
    int openAttempts = 1;
    int openRetryMs = 250;
    // The channel ends when the client leaves and can be opened again once a
    // client is back (xrdp): the end is the client's disconnect, and the lost
    // channel is tried again about once a second.
    bool followsClient = false;
    // A frame that has begun must be complete this long after: a client that
    // stops in the middle of one is treated as gone.
    int frameDeadlineMs = 10000;
    // Traced once when nothing at all arrives in the first seconds after an
    // open: where the channel may be held back. Empty: no hint.
    std::u16string silenceHint;
};

// The real pieces of the system the agent runs on.
ChannelPlatform systemChannelPlatform();

}  // namespace qv::dm::platform
