#pragma once
// What every Linux event sink writes for an event: its syslog severity and its
// text on one line.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/eventlog/MessageTable.h"
#include "support/platform/EventLog.h"

namespace qv::platform {

// Both programs log under the "user" facility, the one for programs' own
// messages, as the Windows application log is.
inline constexpr int userFacility = 1;

// The syslog severity of an event type: error 3, warning 4, information 6.
int syslogSeverity(EventType type);

// The table text of the id with the insertion strings filled in, without its
// line end. An id the table lacks shows its insertion strings, as the event
// viewer lists them.
std::string eventText(const MessageTable& messages, std::uint32_t eventId, std::span<const std::string_view> strings);

}  // namespace qv::platform
