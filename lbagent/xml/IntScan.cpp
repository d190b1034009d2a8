/*
 * Reads one integer in a single pass: white space, sign, base prefix, then digits gathered in an
 * unsigned magnitude. The magnitude is clamped before it can overflow, and the sign is applied
 * last. The caller's value is written only when the result is Converted.
 */
#include "lbagent/xml/IntScan.h"

#include <cstdint>
#include <limits>

#include "lbagent/xml/XmlElement.h"

namespace qv {

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Above every base, so the digit loop stops here.
    return 99;
}

}  // namespace

ScanResult scanInteger(std::string_view text, long long& value) {
    std::size_t i = 0;
    while (i < text.size() && isXmlSpace(text[i])) ++i;
    if (i == text.size()) return ScanResult::EndOfInput;

    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    bool converted = false;
    if (i < text.size() && text[i] == '0') {
        // "0x" with no hex digit after it still reads as 0.
        if (i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            base = 16;
            i += 2;
            converted = true;
        } else {
            // The 0 stays for the loop to read as a digit: "0" alone converts, and "08" gives 0,
            // stopping at the 8.
            base = 8;
        }
    }

    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::numeric_limits<long long>::max();
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = digitValue(text[i]);
        if (digit >= base) break;
        converted = true;
        // Tested before multiplying, which could wrap. At the last digit of 9223372036854775808,
        // 922337203685477580 exceeds (limit - 8) / 10 = 922337203685477579, so the limit is
        // stored, and further digits keep it there.
        if (magnitude > (limit - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) {
            magnitude = limit;
        } else {
            magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        }
    }
    if (!converted) return ScanResult::NoField;

    if (!negative) {
        value = static_cast<long long>(magnitude);
    } else if (magnitude == limit) {
        // A magnitude of 2^63 does not fit a long long, so it cannot be converted and then
        // negated.
        value = std::numeric_limits<long long>::min();
    } else {
        value = -static_cast<long long>(magnitude);
    }
    return ScanResult::Converted;
}

}  // namespace qv
