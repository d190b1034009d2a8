/*
 * Derives both name and bit lookups from statTable, writes items of a stats text and passes a
 * tick's raw figures on to their smoothing windows.
 */
#include "lbagent/stats/StatTable.h"

#include <charconv>

namespace qv {

const StatNameTable& statNameTable() {
    static const StatNameTable table = [] {
        StatNameTable filled;
        for (const auto& entry : statTable) filled.emplace(std::string(entry.name), entry.bit);
        return filled;
    }();
    return table;
}

unsigned statBit(std::string_view name) {
    const auto& table = statNameTable();
    const auto found = table.find(name);
    return found == table.end() ? 0 : found->second;
}

std::string_view statName(unsigned bit) {
    for (const auto& entry : statTable) {
        if (entry.bit == bit) return entry.name;
    }
    return {};
}

void appendStatItem(std::string& text, StatBit bit, int value) {
    if (!text.empty()) text += ' ';
    text += statName(bit);
    text += '=';
    // The longest 32-bit int, -2147483648, takes 11 characters, so to_chars has room for it.
    char digits[16];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void addToWindows(StatWindows& windows, const TickFigures& figures) {
    for (const StatEntry& entry : statTable) {
        // A figure not read this tick leaves its window's countdown where it was; rows without a
        // window are skipped.
        if (entry.window && (figures.readBits & entry.bit)) (windows.*entry.window).add(figures.*entry.figure);
    }
}

}  // namespace qv
