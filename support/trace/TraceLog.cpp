/*
 * Keeps the state behind the trace calls and carries finished text to the sinks. Each character
 * type has one module holding its tag, sinks and line state, while the clock is shared by both. A
 * message passes the threshold, is cut to the buffer size, gets a prefix if it opens a line, and
 * goes to the trace sinks in the order they were added. An event skips the prefix and the buffer
 * cut and goes to the event sinks with its strings escaped.
 */
#include "support/trace/TraceLog.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace qv {

namespace {

struct ClockState {
    const platform::Clock* clock = &platform::systemClock();
    std::uint32_t startTick = platform::systemClock().tickCount();
};

// Built on first use, so code running in another file's static initialisation can trace before
// this file's own statics are set up.
ClockState& clockState() {
    static ClockState state;
    return state;
}

// Taken during static initialisation, before the program's own start-up code.
[[maybe_unused]] const bool startTickTaken = (clockState(), true);

template <class Char>
struct TraceModule {
    std::optional<std::basic_string<Char>> tag;
    // True when the next text opens a line and so needs the prefix; it stays false between the
    // parts of a line.
    bool atLineStart = true;
    // Plain pointers, not owned: a sink must be removed before it is destroyed.
    std::vector<TraceSink<Char>*> traceSinks;
    std::vector<EventSink<Char>*> eventSinks;
};

template <class Char>
TraceModule<Char>& module() {
    static TraceModule<Char> instance;
    return instance;
}

template <class Char>
std::basic_string<Char> widen(std::string_view ascii) {
    return std::basic_string<Char>(ascii.begin(), ascii.end());
}

template <class Char>
std::basic_string<Char> timeOfDay() {
    const platform::TimeOfDay t = clockState().clock->localTime();
    return format(widen<Char>("%02d:%02d:%02d").c_str(), t.hour, t.minute, t.second);
}

template <class Char>
std::basic_string<Char> buildPrefix() {
    auto& m = module<Char>();
    std::basic_string<Char> time;
    std::int32_t elapsed = 0;
    if (traceShowTime) time = timeOfDay<Char>();
    // The difference is taken before the cast to signed, so a tick counter that wraps still counts
    // on: from 0xFFFFFF00 to 0x00000100 is 512 ms.
    if (traceShowElapsed) elapsed = static_cast<std::int32_t>(clockState().clock->tickCount() - clockState().startTick);
    const bool hasTag = m.tag.has_value();
    const std::basic_string<Char> tag = hasTag ? *m.tag : std::basic_string<Char>();

    std::basic_string<Char> prefix;
    if (traceShowTime && traceShowElapsed && hasTag)
        prefix = format(widen<Char>("%s : %.8d: %s : ").c_str(), time, elapsed, tag);
    else if (traceShowTime && hasTag)
        prefix = format(widen<Char>("%s : %s : ").c_str(), time, tag);
    else if (traceShowTime && traceShowElapsed)
        prefix = format(widen<Char>("%s : %.8d: ").c_str(), time, elapsed);
    else if (traceShowTime)
        prefix = format(widen<Char>("%s : ").c_str(), time);
    else if (traceShowElapsed && hasTag)
        prefix = format(widen<Char>("%.8d: %s : ").c_str(), elapsed, tag);
    else if (traceShowElapsed)
        prefix = format(widen<Char>("%.8d: ").c_str(), elapsed);
    else if (hasTag)
        prefix = format(widen<Char>("%s : ").c_str(), tag);
    if (prefix.size() >= tracePrefixBufferSize) prefix.resize(tracePrefixBufferSize - 1);
    return prefix;
}

// An empty tag is still a tag and leaves its separator in the prefix; only null takes both away.
template <class Char>
void setTag(const Char* tag) {
    auto& m = module<Char>();
    if (tag)
        m.tag = std::basic_string<Char>(tag);
    else
        m.tag.reset();
}

// Takes out each entry for the sink, even if it was added twice, and does nothing when it is not
// there.
template <class Char, class Sink>
void removeAll(std::vector<Sink*>& sinks, Sink& sink) {
    sinks.erase(std::remove(sinks.begin(), sinks.end(), &sink), sinks.end());
}

}  // namespace

namespace detail {

template <class Char>
void emitLine(TraceLevel level, std::basic_string<Char> message, bool endLine) {
    if (level > traceThreshold) return;
    if (message.size() >= traceBufferSize<Char>) message.resize(traceBufferSize<Char> - 1);
    auto& m = module<Char>();
    // Two parts followed by a full trace make one line with one prefix, because only the first
    // part finds the flag set.
    if (m.atLineStart) {
        const std::basic_string<Char> prefix = buildPrefix<Char>();
        if (!prefix.empty())
            for (TraceSink<Char>* sink : m.traceSinks) sink->write(prefix);
    }
    for (TraceSink<Char>* sink : m.traceSinks) {
        if (endLine)
            sink->writeLine(message);
        else
            sink->write(message);
    }
    m.atLineStart = endLine;
}

template <class Char>
void dispatchEvent(TraceLevel level, std::uint32_t eventId, std::span<const std::basic_string_view<Char>> strings) {
    if (level > traceThreshold) return;
    std::vector<std::basic_string<Char>> safe;
    safe.reserve(strings.size());
    for (const std::basic_string_view<Char> s : strings) safe.push_back(logSafe(s));
    // Made only once safe is complete: these views point into its strings, which must not move or
    // change until the sinks return.
    const std::vector<std::basic_string_view<Char>> views(safe.begin(), safe.end());
    for (EventSink<Char>* sink : module<Char>().eventSinks) sink->report(level, eventId, views);
}

// The bodies live here, so the two character types that callers of the header use are instantiated
// by hand.
template void emitLine<char>(TraceLevel, std::string, bool);
template void emitLine<char16_t>(TraceLevel, std::u16string, bool);
template void dispatchEvent<char>(TraceLevel, std::uint32_t, std::span<const std::string_view>);
template void dispatchEvent<char16_t>(TraceLevel, std::uint32_t, std::span<const std::u16string_view>);

}  // namespace detail

template <class Char>
void traceDump(std::size_t count, const void* bytes) {
    if (Information > traceThreshold) return;
    const auto* data = static_cast<const unsigned char*>(bytes);
    Char row[16] = {};
    const std::basic_string<Char> rowStart = widen<Char>("0x%08lx    ");
    const std::basic_string<Char> byteFormat = widen<Char>("%02x ");
    const std::basic_string<Char> rowEnd = widen<Char>("    %.16s");
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 16 == 0) {
            // Ends the previous row with its characters; the next part then opens a new line and
            // gets its own prefix.
            if (i != 0) traceAt(Information, rowEnd.c_str(), std::basic_string_view<Char>(row, 16));
            tracePart(rowStart.c_str(), reinterpret_cast<std::uintptr_t>(data + i));
        }
        tracePart(byteFormat.c_str(), static_cast<unsigned>(data[i]));
        const unsigned char c = data[i];
        row[i % 16] = (c >= 0x20 && c <= 0x7E) ? static_cast<Char>(c) : Char('.');
    }
    // A full last row has remainder 0 but shows 16; 20 bytes end in a row of 4, and the precision
    // hides characters left from the row before. A count of 0 still writes one line.
    const int shown = (count % 16 == 0 && count != 0) ? 16 : static_cast<int>(count % 16);
    traceAt(Information, widen<Char>("    %.*s").c_str(), shown, std::basic_string_view<Char>(row, 16));
}

template void traceDump<char>(std::size_t, const void*);
template void traceDump<char16_t>(std::size_t, const void*);

void setTraceTag(const char* tag) { setTag(tag); }
void setTraceTag(const char16_t* tag) { setTag(tag); }

void reportEvent(TraceLevel level, std::uint32_t eventId) {
    detail::dispatchEvent<char>(level, eventId, {});
    detail::dispatchEvent<char16_t>(level, eventId, {});
}

template <class Char>
void addTraceSink(TraceSink<Char>& sink) {
    module<Char>().traceSinks.push_back(&sink);
}
template <class Char>
void removeTraceSink(TraceSink<Char>& sink) {
    removeAll<Char>(module<Char>().traceSinks, sink);
}
template <class Char>
void addEventSink(EventSink<Char>& sink) {
    module<Char>().eventSinks.push_back(&sink);
}
template <class Char>
void removeEventSink(EventSink<Char>& sink) {
    removeAll<Char>(module<Char>().eventSinks, sink);
}

template void addTraceSink<char>(TraceSink<char>&);
template void addTraceSink<char16_t>(TraceSink<char16_t>&);
template void removeTraceSink<char>(TraceSink<char>&);
template void removeTraceSink<char16_t>(TraceSink<char16_t>&);
template void addEventSink<char>(EventSink<char>&);
template void addEventSink<char16_t>(EventSink<char16_t>&);
template void removeEventSink<char>(EventSink<char>&);
template void removeEventSink<char16_t>(EventSink<char16_t>&);

void setTraceClock(const platform::Clock& clock) {
    // Kept by address, so the clock must outlive all tracing that uses it. The start tick is then
    // read from the same clock, since ticks of two clocks cannot be compared.
    clockState().clock = &clock;
    clockState().startTick = clock.tickCount();
}

}  // namespace qv
