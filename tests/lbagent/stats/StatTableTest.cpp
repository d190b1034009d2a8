/*
 * Pins the stat names to their bits, matched exactly and with case, and the report text built from
 * them, whose order is that of statTable.
 */
#include "lbagent/stats/StatTable.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(StatTable, LooksNamesUpExactly) {
    EXPECT_EQ(statBit("vmem"), 0x004u);
    EXPECT_EQ(statBit("sout"), 0x100u);
    EXPECT_EQ(statBit("CPU"), 0u);
    EXPECT_EQ(statBit("cpu "), 0u);
    EXPECT_EQ(statBit(""), 0u);
    EXPECT_EQ(statNameTable().size(), 9u);
    EXPECT_EQ(&statNameTable(), &statNameTable());
}

TEST(StatTable, BitsAreDistinctAndNamed) {
    unsigned all = 0;
    for (const auto& entry : statTable) {
        EXPECT_EQ(all & entry.bit, 0u) << entry.name;
        all |= entry.bit;
        EXPECT_EQ(statName(entry.bit), entry.name);
    }
    // Nine entries that share no bit fill the nine lowest, so 0x200 is the first bit without a
    // name.
    EXPECT_EQ(all, 0x1ffu);
    EXPECT_EQ(statName(0x200), "");
}

TEST(StatTable, ItemsAreWrittenInReportOrder) {
    std::string text;
    int value = 1;
    // StatCpu gets -3 without advancing value, so vmax takes 2.
    for (const auto& entry : statTable) appendStatItem(text, entry.bit, entry.bit == StatCpu ? -3 : value++);
    EXPECT_EQ(text, "bogo=1 cpu=-3 vmax=2 vmem=3 pmax=4 pmem=5 sin=6 sout=7 rdp=8");
}

}  // namespace
}  // namespace qv
