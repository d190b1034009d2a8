#pragma once
// The event log where no journal runs: each event becomes one datagram on the
// syslog socket (/dev/log by default) in the form syslog(3) writes, which
// rsyslog and journald both read:
//   <PRI>Mmm dd hh:mm:ss IDENT[PID]: 0xXXXXXXXX TEXT
// with the event id ahead of the message table's text.

#include <string>

#include "support/platform/EventLog.h"

namespace qv::platform {

class SyslogEventLog final : public EventLog {
public:
    // The socket named by QUORVANE_SYSLOG, /dev/log when it is unset or empty.
    static std::string socketPathFromEnvironment();

    SyslogEventLog(const MessageTable& messages, std::string socketPath);

    std::unique_ptr<EventSource> registerSource(std::string_view name) override;

private:
    const MessageTable& messages_;
    std::string socketPath_;
};

}  // namespace qv::platform
