#pragma once
// The nine load figures a peer can ask for, each with its name and its bit in
// a stat mask, and the order in which figures are written in a "stats" text.

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace qv {

enum StatBit : unsigned {
    StatCpu = 0x001,   // free processor capacity, percent (averaged)
    StatBogo = 0x002,  // highest processor speed figure so far
    StatVmem = 0x004,  // free commit memory, MB (averaged)
    StatVmax = 0x008,  // commit limit, MB
    StatRdp = 0x010,   // terminal sessions
    StatPmem = 0x020,  // available physical memory, MB (averaged)
    StatPmax = 0x040,  // installed physical memory, MB
    StatSin = 0x080,   // paging input, KB/s (averaged)
    StatSout = 0x100,  // paging output, KB/s (averaged)
};

struct StatEntry {
    std::string_view name;
    StatBit bit;
};

inline constexpr std::array<StatEntry, 9> statTable{{
    {"cpu", StatCpu},
    {"bogo", StatBogo},
    {"vmem", StatVmem},
    {"vmax", StatVmax},
    {"rdp", StatRdp},
    {"pmem", StatPmem},
    {"pmax", StatPmax},
    {"sin", StatSin},
    {"sout", StatSout},
}};

// Replies and data packets list their figures in this order.
inline constexpr std::array<StatBit, 9> statReportOrder{
    StatBogo, StatCpu, StatVmax, StatVmem, StatPmax, StatPmem, StatSin, StatSout, StatRdp,
};

using StatNameTable = std::map<std::string, unsigned, std::less<>>;

// Process-wide lookup from stat name to bit (exact, case-sensitive).
const StatNameTable& statNameTable();

// The bit of a stat name, 0 for a name that is not in the table.
unsigned statBit(std::string_view name);

// The name of one stat bit, empty for anything else.
std::string_view statName(unsigned bit);

// Appends one "name=value" item to a stats text, a single space before it
// unless the text is empty.
void appendStatItem(std::string& text, StatBit bit, int value);

}  // namespace qv
