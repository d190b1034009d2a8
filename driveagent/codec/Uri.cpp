#include "driveagent/codec/Uri.h"

#include <algorithm>

namespace qv::dm {

namespace {

// Position of what in text at or after from, -1 when absent (from may be past the end).
long find(const std::u16string& text, std::u16string_view what, long from) {
    if (from < 0) from = 0;
    if (static_cast<std::size_t>(from) > text.size()) return -1;
    const auto at = text.find(what, static_cast<std::size_t>(from));
    return at == std::u16string::npos ? -1 : static_cast<long>(at);
}

// count characters from position start; negative values count as 0, the end of the text stops it.
std::u16string mid(const std::u16string& text, long start, long count) {
    start = std::max(start, 0L);
    count = std::max(count, 0L);
    if (static_cast<std::size_t>(start) >= text.size()) return {};
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
}

}  // namespace

std::u16string Uri::scheme() const {
    const long colon = find(text_, u":", 0);
    return colon < 0 ? std::u16string() : text_.substr(0, static_cast<std::size_t>(colon));
}

std::u16string Uri::host() const {
    const long a = find(text_, u"//", 0);
    const long b = find(text_, u"/", a + 2);
    return mid(text_, a + 2, b - a - 2);
}

std::u16string Uri::file() const {
    const long s = find(text_, u"/", find(text_, u"//", 0) + 2);
    long q = find(text_, u"?", s + 1);
    if (q < 0) q = static_cast<long>(text_.size());
    return mid(text_, s + 1, q - s - 1);
}

}  // namespace qv::dm
