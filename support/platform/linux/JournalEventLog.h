#pragma once
// The event log where systemd's journal runs: each event becomes one journal
// entry, sent to journald's native socket as its protocol describes, with the
// fields
//   MESSAGE             the message table's text with its insertion strings
//   PRIORITY            3 error, 4 warning, 6 information
//   SYSLOG_FACILITY     1 (user)
//   SYSLOG_IDENTIFIER   the source name
//   QUORVANE_EVENT_ID   the event id as 0xXXXXXXXX
//   QUORVANE_INSERTION_1 .. _15   the insertion strings in order
// An entry too big for one datagram goes in a sealed memory file whose
// descriptor is sent instead, as libsystemd does.

#include <string>

#include "support/platform/EventLog.h"

namespace qv::platform {

class JournalEventLog final : public EventLog {
public:
    static constexpr const char* defaultSocketPath = "/run/systemd/journal/socket";

    // The socket named by QUORVANE_JOURNAL_SOCKET, the journal's own when it
    // is unset or empty.
    static std::string socketPathFromEnvironment();

    // One entry in the journal's native format: NAME=value lines, and for a
    // value with a line break in it, NAME, a line break, the value's length as
    // 64-bit little-endian, the value and a line break.
    static std::string entry(std::string_view identifier, EventType type, std::uint32_t eventId, std::string_view text,
                             std::span<const std::string_view> strings);

    JournalEventLog(const MessageTable& messages, std::string socketPath);

    std::unique_ptr<EventSource> registerSource(std::string_view name) override;

private:
    const MessageTable& messages_;
    std::string socketPath_;
};

}  // namespace qv::platform
