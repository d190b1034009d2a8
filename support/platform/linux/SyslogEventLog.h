#pragma once
// The event log on Linux: each event becomes one RFC 5424 syslog datagram on a
// unix datagram socket (journald's /dev/log by default), its text taken from
// the program's message table with the insertion strings filled in.

#include <string>

#include "support/platform/EventLog.h"

namespace qv::platform {

class SyslogEventLog final : public EventLog {
public:
    // Both programs log under the "user" facility, the one for programs' own
    // messages, as the Windows application log is.
    static constexpr int facility = 1;

    // The socket named by QUORVANE_SYSLOG, /dev/log when it is unset or empty.
    static std::string socketPathFromEnvironment();

    SyslogEventLog(const MessageTable& messages, std::string socketPath);

    std::unique_ptr<EventSource> registerSource(std::string_view name) override;

private:
    const MessageTable& messages_;
    std::string socketPath_;
};

}  // namespace qv::platform
