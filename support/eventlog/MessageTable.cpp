/*
 * Fills the insertion points in one pass from left to right, building a new string. The index
 * moves through the original text only and inserted strings go straight to the output, which is
 * why a '%' inside them has no effect.
 */
#include "support/eventlog/MessageTable.h"

namespace qv {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string expandInsertions(std::string_view text, std::span<const std::string_view> strings) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            out += text[i++];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // One or two digits, the first of them not 0, name the insertion string.
        std::size_t end = i + 1;
        // Stays 0 when no usable digit follows, so "%x" and "%0" take the else branch below, which
        // copies just the characters read so far.
        std::size_t number = 0;
        if (end < text.size() && isDigit(text[end]) && text[end] != '0') {
            number = static_cast<std::size_t>(text[end++] - '0');
            if (end < text.size() && isDigit(text[end]))
                number = number * 10 + static_cast<std::size_t>(text[end++] - '0');
        }
        if (number >= 1 && number <= strings.size()) {
            out += strings[number - 1];
        } else {
            out.append(text.substr(i, end - i));
        }
        i = end;
    }
    return out;
}

}  // namespace qv
