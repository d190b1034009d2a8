#include "support/text/LogText.h"

namespace qv {

namespace {

// The length of the UTF-8 sequence at the start of text, or 0 when it is not
// a well-formed one (a stray continuation byte, an overlong form, a surrogate,
// a value beyond U+10FFFF or a sequence cut short).
std::size_t utf8SequenceLength(std::string_view text, char32_t& codePoint) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

// The length of the UTF-16 unit or pair at the start of text; a lone
// surrogate counts as one unit (the conversion to UTF-8 makes it U+FFFD).
std::size_t utf16SequenceLength(std::u16string_view text, char32_t& codePoint) {
    codePoint = text[0];
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF && text.size() > 1 && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
        codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (text[1] - 0xDC00);
        return 2;
    }
    return 1;
}

std::size_t sequenceLength(std::string_view text, char32_t& codePoint) { return utf8SequenceLength(text, codePoint); }
std::size_t sequenceLength(std::u16string_view text, char32_t& codePoint) {
    return utf16SequenceLength(text, codePoint);
}

template <class Char>
void appendEscape(std::basic_string<Char>& out, char32_t value, bool unicode) {
    static constexpr char digits[] = "0123456789abcdef";
    out.push_back(Char('\\'));
    if (unicode) {
        out.push_back(Char('u'));
        out.push_back(Char('0'));
        out.push_back(Char('0'));
    } else {
        out.push_back(Char('x'));
    }
    out.push_back(Char(digits[(value >> 4) & 0xF]));
    out.push_back(Char(digits[value & 0xF]));
}

// What one character of the source becomes in the log: itself or its escape.
template <class Char>
std::basic_string_view<Char> logForm(std::basic_string_view<Char> text, std::size_t& consumed,
                                     std::basic_string<Char>& scratch) {
    char32_t codePoint = 0;
    const std::size_t length = sequenceLength(text, codePoint);
    scratch.clear();
    if (length == 0) {  // not UTF-8: the byte by its value
        consumed = 1;
        appendEscape(scratch, static_cast<unsigned char>(text[0]), false);
        return scratch;
    }
    consumed = length;
    switch (codePoint) {
        case '\n': scratch = {Char('\\'), Char('n')}; return scratch;
        case '\r': scratch = {Char('\\'), Char('r')}; return scratch;
        case '\t': scratch = {Char('\\'), Char('t')}; return scratch;
        default: break;
    }
    if (codePoint < 0x20 || codePoint == 0x7F) {
        appendEscape(scratch, codePoint, false);
        return scratch;
    }
    if (codePoint >= 0x80 && codePoint <= 0x9F) {
        appendEscape(scratch, codePoint, true);
        return scratch;
    }
    return text.substr(0, length);
}

template <class Char>
std::basic_string<Char> makeLogSafe(std::basic_string_view<Char> text) {
    while (!text.empty() && (text.back() == Char('\n') || text.back() == Char('\r'))) text.remove_suffix(1);
    std::basic_string<Char> out;
    out.reserve(text.size() < logTextBound ? text.size() : logTextBound + 3);
    std::basic_string<Char> scratch;
    while (!text.empty()) {
        std::size_t consumed = 0;
        const std::basic_string_view<Char> piece = logForm(text, consumed, scratch);
        if (out.size() + piece.size() > logTextBound) {
            out.append(3, Char('.'));
            break;
        }
        out.append(piece);
        text.remove_prefix(consumed);
    }
    return out;
}

}  // namespace

std::string logSafe(std::string_view text) { return makeLogSafe(text); }
std::u16string logSafe(std::u16string_view text) { return makeLogSafe(text); }

}  // namespace qv
