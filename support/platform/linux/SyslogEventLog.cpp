#include "support/platform/linux/SyslogEventLog.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/format/Format.h"

namespace qv::platform {

namespace {

int severityOf(EventType type) {
    switch (type) {
        case EventType::Error: return 3;
        case EventType::Warning: return 4;
        case EventType::Information: return 6;
    }
    return 6;
}

// A header field of RFC 5424: printable US-ASCII without spaces, "-" when empty.
std::string headerField(std::string_view text, std::size_t maxLength) {
    std::string field;
    for (const char c : text.substr(0, maxLength)) field += (c >= 33 && c <= 126) ? c : '_';
    return field.empty() ? "-" : field;
}

std::string timestamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    return format("%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                  utc.tm_min, utc.tm_sec, static_cast<long>(now.tv_nsec / 1000));
}

std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "-";
    return headerField(name, 255);
}

// The text an event stands for, on one line: the table text without its line
// end. An id the table lacks shows its insertion strings, as the event viewer
// lists them.
std::string messageText(const MessageTable& messages, std::uint32_t eventId, std::span<const std::string_view> strings) {
    std::string text;
    if (const auto entry = messages.find(eventId)) {
        text = expandInsertions(*entry, strings);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    } else {
        for (const std::string_view s : strings) {
            if (!text.empty()) text += ' ';
            text += s;
        }
    }
    return text;
}

class SyslogSource final : public EventSource {
public:
    SyslogSource(const MessageTable& messages, const std::string& socketPath, std::string_view name, int fd)
        : messages_(messages), appName_(headerField(name, 48)), fd_(fd) {
        address_.sun_family = AF_UNIX;
        addressUsable_ = socketPath.size() < sizeof address_.sun_path;
        if (addressUsable_) std::memcpy(address_.sun_path, socketPath.c_str(), socketPath.size() + 1);
    }
    ~SyslogSource() override { ::close(fd_); }
    SyslogSource(const SyslogSource&) = delete;
    SyslogSource& operator=(const SyslogSource&) = delete;

    void report(EventType type, std::uint32_t eventId, std::span<const std::string_view> strings) override {
        if (!addressUsable_) return;
        std::string record = format("<%d>1 %s %s %s %d 0x%08X -", SyslogEventLog::facility * 8 + severityOf(type),
                                    timestamp(), hostName(), appName_, static_cast<int>(getpid()), eventId);
        const std::string text = messageText(messages_, eventId, strings);
        if (!text.empty()) record += ' ' + text;
        // Never wait for a busy log reader; an event that finds no reader is dropped.
        (void)::sendto(fd_, record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
    }

private:
    const MessageTable& messages_;
    std::string appName_;
    int fd_;
    sockaddr_un address_{};
    bool addressUsable_ = false;
};

}  // namespace

std::string SyslogEventLog::socketPathFromEnvironment() {
    const char* path = std::getenv("QUORVANE_SYSLOG");
    return path && *path ? path : "/dev/log";
}

SyslogEventLog::SyslogEventLog(const MessageTable& messages, std::string socketPath)
    : messages_(messages), socketPath_(std::move(socketPath)) {}

std::unique_ptr<EventSource> SyslogEventLog::registerSource(std::string_view name) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    return std::make_unique<SyslogSource>(messages_, socketPath_, name, fd);
}

std::unique_ptr<EventLog> makeSystemEventLog(const MessageTable& messages) {
    return std::make_unique<SyslogEventLog>(messages, SyslogEventLog::socketPathFromEnvironment());
}

}  // namespace qv::platform
