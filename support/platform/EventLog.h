#pragma once
// The system's event log as the agents use it: register a source by name,
// report events (type, message id, insertion strings) under it, deregister it
// by destroying it. Texts are UTF-8.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "support/eventlog/MessageTable.h"

namespace qv::platform {

// The event types of the Windows event log, with their numbers.
enum class EventType : std::uint16_t {
    Error = 1,
    Warning = 2,
    Information = 4,
};

// A registered event source; destroying it deregisters the source.
class EventSource {
public:
    virtual ~EventSource() = default;
    // Failures are not reported: an event that cannot be written is dropped.
    virtual void report(EventType type, std::uint32_t eventId, std::span<const std::string_view> strings) = 0;
};

class EventLog {
public:
    virtual ~EventLog() = default;
    // Null when the event log service refuses the registration.
    virtual std::unique_ptr<EventSource> registerSource(std::string_view name) = 0;
};

// The machine's event log; messages is the table of the running program (the
// texts an event id stands for), which the log needs where it cannot look the
// texts up in the program file itself.
std::unique_ptr<EventLog> makeSystemEventLog(const MessageTable& messages);

}  // namespace qv::platform
