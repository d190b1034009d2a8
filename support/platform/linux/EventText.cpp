/*
 * Turns an event into a syslog severity and a text, taking the text from the message table when it
 * has the id and from the insertion strings otherwise.
 */
#include "support/platform/linux/EventText.h"

namespace qv::platform {

int syslogSeverity(EventType type) {
    switch (type) {
        case EventType::Error: return 3;
        case EventType::Warning: return 4;
        case EventType::Information: return 6;
    }
    // Reached by a number outside the enumerators, which counts as information.
    return 6;
}

std::string eventText(const MessageTable& messages, std::uint32_t eventId, std::span<const std::string_view> strings) {
    std::string text;
    if (const auto entry = messages.find(eventId)) {
        text = expandInsertions(*entry, strings);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    } else {
        for (const std::string_view s : strings) {
            // Empty strings at the front add no space.
            if (!text.empty()) text += ' ';
            text += s;
        }
    }
    return text;
}

}  // namespace qv::platform
