#pragma once
// The event sink that writes the program's events to the system's event log
// under the program's source name ("qvalbService", "qvatdm").

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/platform/EventLog.h"
#include "support/trace/TraceSink.h"

namespace qv {

template <class Char>
class EventLogReporter : public EventSink<Char> {
public:
    // Longest source name kept (MAX_PATH).
    static constexpr std::size_t maxSourceName = 260;
    // Insertion strings beyond this many are dropped from the report.
    static constexpr std::size_t maxStrings = 15;

    // Registers the source; when that fails every later report is dropped.
    EventLogReporter(std::basic_string_view<Char> sourceName, platform::EventLog& log);

    void report(TraceLevel level, std::uint32_t eventId,
                std::span<const std::basic_string_view<Char>> strings) override;

    const std::basic_string<Char>& sourceName() const { return sourceName_; }

private:
    std::basic_string<Char> sourceName_;
    std::unique_ptr<platform::EventSource> source_;
};

extern template class EventLogReporter<char>;
extern template class EventLogReporter<char16_t>;

}  // namespace qv
