#pragma once
// Trace and event sinks that keep what they receive, for assertions.

#include <cstdint>
#include <string>
#include <vector>

#include "support/trace/TraceLog.h"

namespace qv::test {

template <class Char>
class RecordingTraceSink : public TraceSink<Char> {
public:
    // The whole output as one text, a line end after each writeLine.
    std::basic_string<Char> text;
    // Completed lines, without their line end.
    std::vector<std::basic_string<Char>> lines;

    void write(std::basic_string_view<Char> t) override {
        text += t;
        open_ += t;
    }
    void writeLine(std::basic_string_view<Char> t) override {
        text += t;
        text += Char('\n');
        open_ += t;
        lines.push_back(open_);
        open_.clear();
    }

private:
    std::basic_string<Char> open_;
};

template <class Char>
struct RecordedEvent {
    TraceLevel level;
    std::uint32_t id;
    std::vector<std::basic_string<Char>> strings;
};

template <class Char>
class RecordingEventSink : public EventSink<Char> {
public:
    std::vector<RecordedEvent<Char>> events;

    void report(TraceLevel level, std::uint32_t id, std::span<const std::basic_string_view<Char>> strings) override {
        events.push_back({level, id, {strings.begin(), strings.end()}});
    }
};

// Registers the sinks for one test and restores the trace log's settings after it.
template <class Char>
class TraceCapture {
public:
    RecordingTraceSink<Char> sink;
    RecordingEventSink<Char> events;

    explicit TraceCapture(TraceLevel threshold = Information) {
        saved_ = {traceThreshold, traceShowTime, traceShowElapsed};
        traceThreshold = threshold;
        traceShowTime = traceShowElapsed = false;
        addTraceSink(sink);
        addEventSink(events);
    }
    ~TraceCapture() {
        removeTraceSink(sink);
        removeEventSink(events);
        traceThreshold = saved_.threshold;
        traceShowTime = saved_.time;
        traceShowElapsed = saved_.elapsed;
        setTraceTag(static_cast<const Char*>(nullptr));
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

private:
    struct Saved {
        TraceLevel threshold;
        bool time;
        bool elapsed;
    } saved_{};
};

}  // namespace qv::test
