/*
 * Compares formatted text with fixed expectations: first ordinary printf conversions, then calls
 * whose arguments don't fit the format, last UTF-16 formats. Each call returns a whole string, so
 * a test is a plain comparison, and the tests share no state.
 */
#include "support/format/Format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

namespace qv {
namespace {

TEST(Format, ConversionsMatchPrintf) {
    struct Case {
        std::string got;
        std::string want;
    };
    // Arguments are narrowed or reinterpreted as the conversion says: 70000 under %hu is 70000 -
    // 65536 = 4464, and 40000 under %hi is 40000 - 65536 = -25536. Text that forms no known
    // conversion, such as %q or a final lone %, comes out unchanged.
    const Case cases[] = {
        {format("Memory in use = %%%u", 42u), "Memory in use = %42"},
        {format("%d|%i|%u", -5, 7, 3000000000u), "-5|7|3000000000"},
        {format("%x|%X|%08lx", 0xbeefu, 0xbeefu, 0x1234ul), "beef|BEEF|00001234"},
        {format("%.8d", 1234), "00001234"},
        {format("%.8d", -1234), "-00001234"},
        {format("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
        {format("%02x ", 0x7u), "07 "},
        {format("%s and %s", "one", std::string("two")), "one and two"},
        {format("%.3s|%5s|%-5s|", "abcdef", "ab", "ab"), "abc|   ab|ab   |"},
        {format("%.*s", 2, "abcdef"), "ab"},
        {format("%*d", 4, 7), "   7"},
        {format("%hu|%hi", 70000, 40000), "4464|-25536"},
        {format("%d", INT_MIN), "-2147483648"},
        {format("%lu", ULONG_MAX), std::to_string(ULONG_MAX)},  // long is 32 bits on Windows
        {format("%u", -1), "4294967295"},
        {format("%.0d|", 0), "|"},
        {format("100%"), "100%"},
        {format("%q stays"), "%q stays"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, WrongOrMissingArgumentsFormatSafely) {
    EXPECT_EQ(format("%s", 5), "(?)");
    EXPECT_EQ(format("%d", "text"), "(?)");
    EXPECT_EQ(format("%d %d", 1), "1 (?)");
    // The star takes its precision from the argument list, so text in that place spoils the whole
    // conversion.
    EXPECT_EQ(format("%.*s", "x", "abc"), "(?)");
    EXPECT_EQ(format("%s", static_cast<const char*>(nullptr)), "(null)");
    EXPECT_EQ(format("%d", 1, 2, 3), "1");
}

TEST(Format, Utf16TextsFormatLikeNarrowOnes) {
    EXPECT_EQ(format(u"%s : %.8d: %s : ", u"12:00:01", 25, std::u16string(u"alice")), u"12:00:01 : 00000025: alice : ");
    EXPECT_EQ(format(u"device flags %x", 3u), u"device flags 3");
}

}  // namespace
}  // namespace qv
