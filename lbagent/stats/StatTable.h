#pragma once
// The nine load figures a peer can ask for: each with its name and its bit in
// a stat mask, where the collector's tick leaves its raw figure, the window
// that smooths it and when a notifier reports a change of it. One row per
// figure, in the order in which figures are written in a "stats" text.

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "lbagent/stats/SampleWindow.h"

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

// The raw figures of one collector tick, in the order the collector hands them over.
struct TickFigures {
    unsigned readBits = 0;  // the figures this tick read afresh
    int bogo = 0;
    int cpuBusy = 0;
    int memTotal = 0;
    int memFree = 0;
    int physTotal = 0;
    int physAvail = 0;
    int pagesInKB = 0;
    int pagesOutKB = 0;
    int sessions = 0;
};

// The windows of the five smoothed figures; the collector and every notifier have a set.
struct StatWindows {
    SampleWindow vmemWindow;
    SampleWindow cpuWindow;
    SampleWindow pmemWindow;
    SampleWindow sinWindow;
    SampleWindow soutWindow;
};

// When a notifier includes a figure that it was not forced to report.
enum class StatChange {
    Any,         // on any change
    Points,      // when it moved by more than the percent change
    ShareOfMax,  // when it moved by more than that percentage of the last sent maximum
    WithMemory,  // when a memory figure is in the same packet
};

struct StatEntry {
    std::string_view name;
    StatBit bit;
    int TickFigures::*figure;
    SampleWindow StatWindows::*window;  // none: the raw figure is reported
    bool reportedFree;                  // written as 100 minus the value: busy is reported as free
    bool traced;                        // its item is traced when written
    StatChange change;
    StatBit maximum;  // the figure whose last sent value ShareOfMax measures against
    bool memory;      // a memory figure, which sin and sout ride along with
};

inline constexpr std::array<StatEntry, 9> statTable{{
    {"bogo", StatBogo, &TickFigures::bogo, nullptr, false, false, StatChange::Any, {}, false},
    {"cpu", StatCpu, &TickFigures::cpuBusy, &StatWindows::cpuWindow, true, true, StatChange::Points, {}, false},
    {"vmax", StatVmax, &TickFigures::memTotal, nullptr, false, false, StatChange::Any, {}, true},
    {"vmem", StatVmem, &TickFigures::memFree, &StatWindows::vmemWindow, false, false, StatChange::ShareOfMax, StatVmax,
     true},
    {"pmax", StatPmax, &TickFigures::physTotal, nullptr, false, false, StatChange::Any, {}, true},
    {"pmem", StatPmem, &TickFigures::physAvail, &StatWindows::pmemWindow, false, false, StatChange::ShareOfMax,
     StatPmax, true},
    {"sin", StatSin, &TickFigures::pagesInKB, &StatWindows::sinWindow, false, false, StatChange::WithMemory, {}, false},
    {"sout",
     StatSout,
     &TickFigures::pagesOutKB,
     &StatWindows::soutWindow,
     false,
     false,
     StatChange::WithMemory,
     {},
     false},
    {"rdp", StatRdp, &TickFigures::sessions, nullptr, false, false, StatChange::Points, {}, false},
}};

// The row of a stat bit in statTable.
constexpr std::size_t statIndex(StatBit bit) {
    std::size_t i = 0;
    while (i < statTable.size() && statTable[i].bit != bit) ++i;
    return i;
}

constexpr const StatEntry& statEntry(StatBit bit) { return statTable[statIndex(bit)]; }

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

// Adds the figures that were read afresh to their windows.
void addToWindows(StatWindows& windows, const TickFigures& figures);

}  // namespace qv
