#include <sys/stat.h>

#include "support/platform/EventLog.h"
#include "support/platform/linux/JournalEventLog.h"
#include "support/platform/linux/SyslogEventLog.h"

namespace qv::platform {

// journald reads RFC 5424 on neither of its sockets, and the syslog form loses
// the event's fields: where the journal's native socket is, events go there.
std::unique_ptr<EventLog> makeSystemEventLog(const MessageTable& messages) {
    std::string journal = JournalEventLog::socketPathFromEnvironment();
    struct stat status {};
    if (::stat(journal.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
        return std::make_unique<JournalEventLog>(messages, std::move(journal));
    return std::make_unique<SyslogEventLog>(messages, SyslogEventLog::socketPathFromEnvironment());
}

}  // namespace qv::platform
