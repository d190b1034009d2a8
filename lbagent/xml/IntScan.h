#pragma once
// Integer reading with the rules of the C library's "%i" conversion, without
// its undefined behaviour on overflow.

#include <string_view>

namespace qv {

enum class ScanResult {
    Converted,   // a number was read into value
    NoField,     // the first character after the white space cannot begin a number
    EndOfInput,  // only white space (or nothing) before the end
};

// Skips leading white space, reads an optional sign, then "0x"/"0X" and hex
// digits, a leading "0" and octal digits, or decimal digits, and stops at the
// first character that does not fit. A value beyond the range of long long is
// clamped to it, as strtoll does; callers narrow it as scanf does.
ScanResult scanInteger(std::string_view text, long long& value);

}  // namespace qv
