/*
 * Turns a format text and its arguments into a new string in a single pass. Formatter captures the
 * arguments as an array of FormatArg, and vformat walks the text, reads each conversion into a
 * Conversion and takes the next argument for it. appendInteger makes the digits and appendText
 * cuts the text; both leave width, sign and fill to appendField. The captured arguments are only
 * views of the caller's texts, while the result owns its characters.
 */
#pragma once
// printf-syntax formatting that is checked by type: each argument is captured
// with its kind, so a wrong argument for a conversion formats as "(?)" rather
// than reading the wrong bytes. Works for char and char16_t texts alike.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace qv {

// One captured argument. A text is held as a view, so the caller's characters must outlive this
// object; within a format call they do, because the array of arguments is gone when the call
// returns.
template <class Char>
class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Text };

    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, Char>) FormatArg(T v) {  // NOLINT(google-explicit-constructor)
        // Widening to 64 bits by signedness keeps the value whole; the conversion's length
        // modifier narrows it again later.
        if constexpr (std::is_signed_v<T>) {
            kind_ = Kind::Signed;
            signed_ = v;
        } else {
            kind_ = Kind::Unsigned;
            unsigned_ = v;
        }
    }
    FormatArg(bool v) : kind_(Kind::Signed), signed_(v ? 1 : 0) {}  // NOLINT
    template <class E>
    requires std::is_enum_v<E> FormatArg(E v) : FormatArg(static_cast<std::underlying_type_t<E>>(v)) {}       // NOLINT
    // A null pointer is captured as the text "(null)", so %s can print it without reading through
    // it.
    FormatArg(const Char* s) : kind_(Kind::Text), text_(s ? std::basic_string_view<Char>(s) : nullText()) {}  // NOLINT
    FormatArg(Char* s) : FormatArg(static_cast<const Char*>(s)) {}                                            // NOLINT
    FormatArg(std::basic_string_view<Char> s) : kind_(Kind::Text), text_(s) {}                                // NOLINT
    FormatArg(const std::basic_string<Char>& s) : kind_(Kind::Text), text_(s) {}                              // NOLINT

    Kind kind() const { return kind_; }
    // An integer of the other kind is converted, not refused: an unsigned value with all 64 bits
    // set reads as -1 here. For a Text argument this gives 0, so callers check kind() first.
    std::int64_t asSigned() const { return kind_ == Kind::Signed ? signed_ : static_cast<std::int64_t>(unsigned_); }
    std::uint64_t asUnsigned() const {
        return kind_ == Kind::Unsigned ? unsigned_ : static_cast<std::uint64_t>(signed_);
    }
    std::basic_string_view<Char> text() const { return text_; }

private:
    // The array is static because the returned view must stay valid after the call. It is spelled
    // out character by character so that the same code serves each Char type.
    static std::basic_string_view<Char> nullText() {
        static constexpr Char s[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
        return s;
    }

    Kind kind_;
    std::int64_t signed_ = 0;
    std::uint64_t unsigned_ = 0;
    std::basic_string_view<Char> text_;
};

namespace detail {

template <class Char>
struct Conversion {
    bool leftAlign = false;
    bool zeroPad = false;
    int width = 0;
    int precision = -1;  // -1: none given
    int length = 0;      // -1 h, 0 none, 1 l, 2 ll
    Char letter = 0;     // d i u x X or s
};

template <class Char>
void pad(std::basic_string<Char>& out, std::size_t count, Char fill) {
    out.append(count, fill);
}

// Narrows a value to the C type that the length modifier names, as printf does.
inline std::int64_t narrowSigned(std::int64_t v, int length) {
    switch (length) {
        case -1: return static_cast<short>(v);
        case 0: return static_cast<int>(v);
        case 1: return static_cast<long>(v);
        default: return static_cast<long long>(v);
    }
}

// Needed because a negative argument arrives sign-extended to 64 bits: int -1 under %x would print
// sixteen f's, but narrowed to unsigned int it prints ffffffff. With h it prints ffff.
inline std::uint64_t narrowUnsigned(std::uint64_t v, int length) {
    switch (length) {
        case -1: return static_cast<unsigned short>(v);
        case 0: return static_cast<unsigned int>(v);
        case 1: return static_cast<unsigned long>(v);
        default: return static_cast<unsigned long long>(v);
    }
}

// Lays out one field in the order blanks, sign, zeros, digits, blanks. For "%05d" and -42 the body
// is 3 and the fill 2, and the zeros go after the sign: -0042. For "%8.3d" and 5 two precision
// zeros make a body of 3, and five blanks go in front. A body wider than the width is never cut.
template <class Char>
void appendField(std::basic_string<Char>& out, const Conversion<Char>& conversion, std::basic_string_view<Char> sign,
                 std::basic_string_view<Char> digits) {
    std::size_t precisionZeros = 0;
    if (conversion.precision >= 0 && digits.size() < static_cast<std::size_t>(conversion.precision))
        precisionZeros = static_cast<std::size_t>(conversion.precision) - digits.size();
    const std::size_t body = sign.size() + precisionZeros + digits.size();
    const std::size_t width = static_cast<std::size_t>(conversion.width);
    const std::size_t fill = width > body ? width - body : 0;
    // The 0 flag is ignored with a precision or with left alignment, as in printf.
    const bool zeroFill = conversion.zeroPad && !conversion.leftAlign && conversion.precision < 0;
    if (!conversion.leftAlign && !zeroFill) pad(out, fill, Char(' '));
    out.append(sign);
    if (zeroFill) pad(out, fill, Char('0'));
    pad(out, precisionZeros, Char('0'));
    out.append(digits);
    if (conversion.leftAlign) pad(out, fill, Char(' '));
}

template <class Char>
void appendInteger(std::basic_string<Char>& out, const Conversion<Char>& conversion, const FormatArg<Char>& arg) {
    // The digits are written backwards from the end. 24 places suffice, since the largest 64-bit
    // value has 20 decimal digits; the sign and any padding are added by appendField and never
    // enter the buffer.
    Char buffer[24];
    Char* end = buffer + 24;
    Char* p = end;
    bool negative = false;
    std::uint64_t magnitude;
    unsigned base = 10;
    const Char* digitSet = nullptr;
    static constexpr Char lower[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    static constexpr Char upper[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    digitSet = conversion.letter == 'X' ? upper : lower;
    if (conversion.letter == 'd' || conversion.letter == 'i') {
        const std::int64_t v = narrowSigned(arg.asSigned(), conversion.length);
        negative = v < 0;
        // Negating as unsigned also works for the lowest 64-bit value, whose positive counterpart
        // does not fit in a signed type.
        magnitude = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    } else {
        magnitude = narrowUnsigned(arg.asUnsigned(), conversion.length);
        if (conversion.letter != 'u') base = 16;
    }
    // printf prints nothing for the value 0 with precision 0.
    if (!(magnitude == 0 && conversion.precision == 0)) {
        // A do loop, so that the value 0 still yields one digit.
        do {
            *--p = digitSet[magnitude % base];
            magnitude /= base;
        } while (magnitude != 0);
    }
    static constexpr Char minus[] = {'-', 0};
    appendField(out, conversion, negative ? std::basic_string_view<Char>(minus, 1) : std::basic_string_view<Char>(),
                std::basic_string_view<Char>(p, static_cast<std::size_t>(end - p)));
}

template <class Char>
void appendText(std::basic_string<Char>& out, const Conversion<Char>& conversion, std::basic_string_view<Char> text) {
    // For a text the precision is the greatest length: "%.3s" with "abcdef" gives abc.
    if (conversion.precision >= 0 && text.size() > static_cast<std::size_t>(conversion.precision))
        text = text.substr(0, static_cast<std::size_t>(conversion.precision));
    // The precision has done its work and must be cleared: appendField would read it as a least
    // number of digits and turn "ab" under "%.5s" into 000ab. Without zeroPad, a text is filled
    // with blanks only.
    Conversion<Char> plain = conversion;
    plain.precision = -1;
    plain.zeroPad = false;
    appendField(out, plain, std::basic_string_view<Char>(), text);
}

template <class Char>
void appendInvalid(std::basic_string<Char>& out) {
    static constexpr Char mark[] = {'(', '?', ')'};
    out.append(mark, 3);
}

template <class Char>
bool isDigit(Char c) {
    return c >= Char('0') && c <= Char('9');
}

// next counts the arguments used up. A known conversion moves it on even when it prints "(?)", so
// later ones keep their own arguments: "%d %s" with the texts "a" and "b" gives "(?) b". Each read
// of args is preceded by a check against count, so args may be null when count is 0.
template <class Char>
std::basic_string<Char> vformat(std::basic_string_view<Char> format, const FormatArg<Char>* args, std::size_t count) {
    std::basic_string<Char> out;
    out.reserve(format.size() + 16 * count);
    std::size_t next = 0;
    // Fetches the number for a '*'. A text or absent argument still counts as used and leaves
    // target alone; the false result makes the whole conversion print "(?)".
    auto takeInt = [&](int& target) -> bool {
        if (next >= count || args[next].kind() == FormatArg<Char>::Kind::Text) {
            ++next;
            return false;
        }
        target = static_cast<int>(args[next++].asSigned());
        return true;
    };

    for (std::size_t i = 0; i < format.size(); ++i) {
        const Char c = format[i];
        if (c != Char('%')) {
            out.push_back(c);
            continue;
        }
        const std::size_t start = i;
        // A single '%' at the very end is copied as it is.
        if (++i >= format.size()) {
            out.push_back(c);
            break;
        }
        if (format[i] == Char('%')) {
            out.push_back(Char('%'));
            continue;
        }
        Conversion<Char> conversion;
        bool valid = true;
        // Flags may come in any order and be repeated. A leading 0 is taken here, so the width
        // digits start after it.
        for (;; ++i) {
            if (i >= format.size()) break;
            if (format[i] == Char('-'))
                conversion.leftAlign = true;
            else if (format[i] == Char('0'))
                conversion.zeroPad = true;
            else
                break;
        }
        if (i < format.size() && format[i] == Char('*')) {
            valid = takeInt(conversion.width) && valid;
            // As in printf, a negative width from an argument means left alignment: "%*d" with -5
            // and 7 gives 7 followed by four blanks.
            if (conversion.width < 0) {
                conversion.leftAlign = true;
                conversion.width = -conversion.width;
            }
            ++i;
        } else {
            // The limit keeps the int from overflowing: no digit is read once the width has
            // reached 100000, so it stays below 1000000. In "%1234567d" reading stops at 123456,
            // the 7 is then taken as the conversion letter, and the text is copied unchanged.
            while (i < format.size() && isDigit(format[i]) && conversion.width < 100000)
                conversion.width = conversion.width * 10 + (format[i++] - Char('0'));
        }
        if (i < format.size() && format[i] == Char('.')) {
            ++i;
            // A '.' with no digits after it means precision 0, whereas a negative precision from
            // an argument counts as none given.
            conversion.precision = 0;
            if (i < format.size() && format[i] == Char('*')) {
                valid = takeInt(conversion.precision) && valid;
                if (conversion.precision < 0) conversion.precision = -1;
                ++i;
            } else {
                while (i < format.size() && isDigit(format[i]) && conversion.precision < 100000)
                    conversion.precision = conversion.precision * 10 + (format[i++] - Char('0'));
            }
        }
        if (i < format.size() && format[i] == Char('h')) {
            conversion.length = -1;
            ++i;
        } else if (i < format.size() && format[i] == Char('l')) {
            conversion.length = 1;
            if (++i < format.size() && format[i] == Char('l')) {
                conversion.length = 2;
                ++i;
            }
        }
        if (i >= format.size()) {  // a conversion cut off by the end: copy it as it stands
            out.append(format.substr(start));
            break;
        }
        conversion.letter = format[i];
        switch (conversion.letter) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
                if (valid && next < count && args[next].kind() != FormatArg<Char>::Kind::Text)
                    appendInteger(out, conversion, args[next]);
                else
                    appendInvalid(out);
                ++next;
                break;
            case 's':
                if (valid && next < count && args[next].kind() == FormatArg<Char>::Kind::Text)
                    appendText(out, conversion, args[next].text());
                else
                    appendInvalid(out);
                ++next;
                break;
            // No argument is used up for the unknown letter itself, so the next conversion gets
            // the one that was waiting.
            default:  // unknown conversion: copy it as it stands
                out.append(format.substr(start, i - start + 1));
                break;
        }
    }
    return out;
}

}  // namespace detail

// format(u"%s : %.8d", name, elapsed): printf syntax with the conversions
// %s %d %i %u %x %X %%, the flags - and 0, width, precision, * and .*, and the
// length modifiers h, l and ll. Integers are narrowed to the modifier's C type.
// A function object rather than a function: a call written `format(...)` then
// never looks in its arguments' namespaces, so std::format (which <chrono> and
// <string> may bring along) is not a candidate for a std::string argument.
struct Formatter {
    template <class Char, class... Args>
    std::basic_string<Char> operator()(std::basic_string_view<Char> fmt, const Args&... args) const {
        // An array cannot have zero elements, hence the separate branch. The text is still parsed:
        // "%%" becomes '%' and "%d" becomes "(?)".
        if constexpr (sizeof...(Args) == 0) {
            return detail::vformat<Char>(fmt, nullptr, 0);
        } else {
            const FormatArg<Char> list[] = {FormatArg<Char>(args)...};
            return detail::vformat<Char>(fmt, list, sizeof...(Args));
        }
    }

    // Takes string literals, from which Char cannot be deduced through the string_view parameter
    // above.
    template <class Char, class... Args>
    std::basic_string<Char> operator()(const Char* fmt, const Args&... args) const {
        return (*this)(std::basic_string_view<Char>(fmt), args...);
    }
};

inline constexpr Formatter format{};

}  // namespace qv
