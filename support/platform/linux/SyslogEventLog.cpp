#include "support/platform/linux/SyslogEventLog.h"

#include <unistd.h>
#include <cstdlib>
#include <ctime>

#include "support/format/Format.h"
#include "support/platform/linux/EventText.h"
#include "support/platform/linux/LogSocket.h"

namespace qv::platform {

namespace {

// The identifier as a syslog tag: printable ASCII without blanks, at most 48
// characters, so that readers find where it ends.
std::string tagOf(std::string_view name) {
    std::string tag;
    for (const char c : name.substr(0, 48)) tag += (c >= 33 && c <= 126) ? c : '_';
    return tag.empty() ? "-" : tag;
}

// Local time as syslog(3) writes it, "Mmm dd hh:mm:ss" with English month
// names and the day padded with a blank, whatever the locale.
std::string timestamp() {
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return format("%s %2d %02d:%02d:%02d", months[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min,
                  local.tm_sec);
}

class SyslogSource final : public EventSource {
public:
    SyslogSource(const MessageTable& messages, std::string_view name, LogSocket socket)
        : messages_(messages), tag_(tagOf(name)), socket_(std::move(socket)) {}

    void report(EventType type, std::uint32_t eventId, std::span<const std::string_view> strings) override {
        std::string record = format("<%d>%s %s[%d]: 0x%08X", userFacility * 8 + syslogSeverity(type), timestamp(), tag_,
                                    static_cast<int>(getpid()), eventId);
        const std::string text = eventText(messages_, eventId, strings);
        if (!text.empty()) record += ' ' + text;
        (void)socket_.send(record);
    }

private:
    const MessageTable& messages_;
    std::string tag_;
    LogSocket socket_;
};

}  // namespace

std::string SyslogEventLog::socketPathFromEnvironment() {
    const char* path = std::getenv("QUORVANE_SYSLOG");
    return path && *path ? path : "/dev/log";
}

SyslogEventLog::SyslogEventLog(const MessageTable& messages, std::string socketPath)
    : messages_(messages), socketPath_(std::move(socketPath)) {}

std::unique_ptr<EventSource> SyslogEventLog::registerSource(std::string_view name) {
    LogSocket socket(socketPath_);
    if (!socket.opened()) return nullptr;
    return std::make_unique<SyslogSource>(messages_, name, std::move(socket));
}

}  // namespace qv::platform
