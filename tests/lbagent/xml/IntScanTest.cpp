/*
 * Checks that scanInteger clamps numbers too large for long long, still reporting them as
 * converted, and tells input that ends before a number from input that holds none.
 */
#include "lbagent/xml/IntScan.h"

#include <gtest/gtest.h>

#include <climits>

namespace qv {
namespace {

TEST(IntScan, ClampsToTheRangeOfLongLong) {
    long long value = 0;
    EXPECT_EQ(scanInteger("9223372036854775807", value), ScanResult::Converted);
    EXPECT_EQ(value, LLONG_MAX);
    EXPECT_EQ(scanInteger("9223372036854775808", value), ScanResult::Converted);
    EXPECT_EQ(value, LLONG_MAX);
    EXPECT_EQ(scanInteger("-9223372036854775808", value), ScanResult::Converted);
    EXPECT_EQ(value, LLONG_MIN);
    // Twenty hex digits are 80 bits, so the value is clamped at the lower end.
    EXPECT_EQ(scanInteger("-0xffffffffffffffffffff", value), ScanResult::Converted);
    EXPECT_EQ(value, LLONG_MIN);
}

TEST(IntScan, TellsEmptyInputFromNoNumber) {
    long long value = 5;
    EXPECT_EQ(scanInteger("", value), ScanResult::EndOfInput);
    EXPECT_EQ(scanInteger("\v\f\r ", value), ScanResult::EndOfInput);
    EXPECT_EQ(scanInteger("+", value), ScanResult::NoField);
    EXPECT_EQ(scanInteger("x1", value), ScanResult::NoField);
    // None of the four failures touched the output.
    EXPECT_EQ(value, 5);
}

}  // namespace
}  // namespace qv
