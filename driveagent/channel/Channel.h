#pragma once
// What the protocol server needs of its channel: open it by name, wait for
// input or a session event, read and write the byte stream, flush replies.
// ServerChannel is the real one; tests drive the server with a memory channel.

#include <string_view>

#include "driveagent/codec/Stream.h"

namespace qv::dm {

enum class ChannelEvent {
    Failed = 0,         // waiting on the events failed
    NoEvent = 1,        // no event and no input
    DataAvailable = 2,  // input is waiting, no event
    Disconnect = 3,     // the client left the session
    Reconnect = 4,      // a client came back to the session
};

class Channel : public Input, public Output {
public:
    virtual bool open(std::string_view name) = 0;
    // Waits up to timeoutMs for input; an event wins over waiting input.
    virtual ChannelEvent checkForEvent(int timeoutMs) = 0;
    // Waits up to timeoutMs for a session event while the input is held back:
    // never DataAvailable, and waiting input stays for a later checkForEvent.
    virtual ChannelEvent checkForSessionEvent(int timeoutMs) = 0;
    // Sends everything buffered; true when all of it went out.
    virtual bool flush() = 0;
    // Drops the connection as if the client had left: the next wait reports a
    // Disconnect, and the channel is opened again for whoever is there.
    virtual void reset() = 0;
    // Whether a channel that is not open now is looked for again while the
    // agent runs, so that polling it is worth while.
    virtual bool isWatchedForAClient() const = 0;
};

}  // namespace qv::dm
