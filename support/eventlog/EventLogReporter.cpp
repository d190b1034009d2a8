/*
 * Passes events to the platform's event log, putting the source name and the insertion strings
 * through toUtf8 for both character types. The constructor obtains the source once; each report
 * then maps the level to an event type, converts the strings and hands them to that source.
 */
#include "support/eventlog/EventLogReporter.h"

#include <algorithm>
#include <optional>

#include "support/text/Utf.h"

namespace qv {

namespace {

std::optional<platform::EventType> eventTypeFor(TraceLevel level) {
    switch (level) {
        case Error: return platform::EventType::Error;
        case Warning: return platform::EventType::Warning;
        case Information: return platform::EventType::Information;
        default: return std::nullopt;
    }
}

}  // namespace

// sourceName_ is declared before source_ and so is set first: the registration uses the name
// already cut to maxSourceName.
template <class Char>
EventLogReporter<Char>::EventLogReporter(std::basic_string_view<Char> sourceName, platform::EventLog& log)
    : sourceName_(sourceName.substr(0, maxSourceName)), source_(log.registerSource(toUtf8(sourceName_))) {}

template <class Char>
void EventLogReporter<Char>::report(TraceLevel level, std::uint32_t eventId,
                                    std::span<const std::basic_string_view<Char>> strings) {
    // Levels other than Error, Warning and Information have no event type, and their events are
    // dropped.
    const auto type = eventTypeFor(level);
    if (!type || !source_) return;
    const std::size_t count = std::min(strings.size(), maxStrings);
    std::vector<std::string> utf8;
    utf8.reserve(count);
    for (std::size_t i = 0; i < count; ++i) utf8.push_back(toUtf8(strings[i]));
    // The views point into utf8, so they are made only once it is full.
    const std::vector<std::string_view> views(utf8.begin(), utf8.end());
    source_->report(*type, eventId, views);
}

template class EventLogReporter<char>;
template class EventLogReporter<char16_t>;

}  // namespace qv
