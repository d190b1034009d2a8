#pragma once
// The outputs of the trace log: trace sinks receive formatted text, event
// sinks receive events (a message-table id and its insertion strings).

#include <cstdint>
#include <span>
#include <string_view>

namespace qv {

using TraceLevel = std::uint32_t;
inline constexpr TraceLevel Error = 1;
inline constexpr TraceLevel Warning = 2;
inline constexpr TraceLevel Information = 3;

template <class Char>
class TraceSink {
public:
    virtual ~TraceSink() = default;
    // Appends text to the current line.
    virtual void write(std::basic_string_view<Char> text) = 0;
    // Appends text and ends the line.
    virtual void writeLine(std::basic_string_view<Char> text) = 0;
};

template <class Char>
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void report(TraceLevel level, std::uint32_t eventId,
                        std::span<const std::basic_string_view<Char>> strings) = 0;
};

}  // namespace qv
