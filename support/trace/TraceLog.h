#pragma once
// The process-wide trace log of both agents: formatted lines filtered by level,
// a prefix of time of day, milliseconds since start and a tag, handed to every
// registered trace sink; events go the same way to the event sinks. Every
// inserted string (a text argument of a trace, an insertion string of an
// event) reaches the sinks escaped and bounded (logSafe): one entry, one line.
//
// The load-balancing agent writes char text, the drive-mapping agent char16_t
// text; each character type has its own sinks, tag and line state, and both
// share the threshold and the prefix switches.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "support/format/Format.h"
#include "support/platform/Clock.h"
#include "support/text/LogText.h"
#include "support/trace/TraceSink.h"

namespace qv {

// Messages and events of a level above the threshold are dropped.
inline TraceLevel traceThreshold = Error;
inline bool traceShowTime = false;
inline bool traceShowElapsed = false;

// The size of the buffer a message is formatted into; a longer message is cut
// to one character less. The prefix is cut likewise to 511 characters.
template <class Char>
inline constexpr std::size_t traceBufferSize = sizeof(Char) == 1 ? 2048 : 1024;
inline constexpr std::size_t tracePrefixBufferSize = 512;

namespace detail {

template <class Char>
void emitLine(TraceLevel level, std::basic_string<Char> message, bool endLine);

template <class Char>
void dispatchEvent(TraceLevel level, std::uint32_t eventId, std::span<const std::basic_string_view<Char>> strings);

// A trace argument as the format takes it: text made log-safe, numbers as they are.
template <class Char, class T>
decltype(auto) traceArg(const T& arg) {
    if constexpr (std::is_pointer_v<T> && std::is_convertible_v<T, const Char*>) {
        static constexpr Char nullText[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
        return logSafe(std::basic_string_view<Char>(arg ? arg : nullText));
    } else if constexpr (std::is_convertible_v<const T&, std::basic_string_view<Char>>) {
        return logSafe(std::basic_string_view<Char>(arg));
    } else {
        return (arg);
    }
}

}  // namespace detail

template <class Char, class... Args>
void traceAt(TraceLevel level, const Char* fmt, const Args&... args) {
    if (level > traceThreshold) return;
    detail::emitLine<Char>(level, format(fmt, detail::traceArg<Char>(args)...), true);
}

template <class Char, class... Args>
void trace(const Char* fmt, const Args&... args) {
    traceAt(Information, fmt, args...);
}

template <class Char, class... Args>
void tracePartAt(TraceLevel level, const Char* fmt, const Args&... args) {
    if (level > traceThreshold) return;
    detail::emitLine<Char>(level, format(fmt, detail::traceArg<Char>(args)...), false);
}

template <class Char, class... Args>
void tracePart(const Char* fmt, const Args&... args) {
    tracePartAt(Information, fmt, args...);
}

// Hex dump at level 3: rows of 16 bytes, each its own line with its prefix.
template <class Char = char16_t>
void traceDump(std::size_t count, const void* bytes);

// Replaces the tag of the prefix; null removes it.
void setTraceTag(const char* tag);
void setTraceTag(const char16_t* tag);

namespace detail {

// The character type of a text argument: a pointer, an array, a string or a view.
template <class T>
struct TextChar : TextChar<decltype(std::basic_string_view(std::declval<const T&>()))> {};
template <class C>
struct TextChar<std::basic_string_view<C>> {
    using type = C;
};
template <class C>
struct TextChar<std::basic_string<C>> {
    using type = C;
};

}  // namespace detail

template <class First, class... Rest, class Char = typename detail::TextChar<First>::type>
void reportEvent(TraceLevel level, std::uint32_t eventId, const First& first, const Rest&... rest) {
    if (level > traceThreshold) return;
    const std::basic_string_view<Char> list[] = {std::basic_string_view<Char>(first),
                                                 std::basic_string_view<Char>(rest)...};
    detail::dispatchEvent<Char>(level, eventId, list);
}

// An event without insertion strings goes to the event sinks of both text types.
void reportEvent(TraceLevel level, std::uint32_t eventId);

template <class Char>
void addTraceSink(TraceSink<Char>& sink);
template <class Char>
void removeTraceSink(TraceSink<Char>& sink);
template <class Char>
void addEventSink(EventSink<Char>& sink);
template <class Char>
void removeEventSink(EventSink<Char>& sink);

// The clock behind the prefix; taking a new clock restarts the elapsed count.
void setTraceClock(const platform::Clock& clock);

}  // namespace qv
