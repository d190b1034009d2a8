/*
 * Turns one set of figures into a reply line. reply() hands the same figures to weight() and
 * state(), which judge the session cap separately: at the cap the weight falls to 1 and a ready
 * server drains. Only the cap is kept between calls.
 */
#include "lbagent/agentcheck/AgentCheckPolicy.h"

#include <algorithm>
#include <cstdint>

#include "support/format/Format.h"
#include "support/text/AsciiCase.h"

namespace qv {

namespace {

// part as a whole percentage of whole, rounded down; none without a whole.
std::optional<std::int64_t> percentOf(std::int64_t part, std::int64_t whole) {
    // A total of 0, the default, gives no percentage, so weight() leaves memory out.
    if (whole <= 0) return std::nullopt;
    return part * 100 / whole;
}

const char* stateWord(AgentState state) {
    switch (state) {
        case AgentState::Maint: return "maint";
        case AgentState::Drain: return "drain";
        case AgentState::Ready: break;
    }
    return "ready";
}

}  // namespace

int AgentCheckPolicy::weight(const AgentCheckFigures& figures) const {
    std::int64_t lowest = maxWeight;
    if (figures.cpuFree) lowest = std::min<std::int64_t>(lowest, *figures.cpuFree);
    if (figures.physAvail) {
        if (const auto memory = percentOf(*figures.physAvail, figures.physTotal)) lowest = std::min(lowest, *memory);
    }
    if (figures.sessions && maxSessions_ > 0) {
        // With a cap of 40, 30 sessions leave 1000 / 40 = 25; 50 sessions give -25, which the
        // clamp lifts to 1. The cap is positive here, so slots holds a value.
        const auto slots = percentOf(std::int64_t{maxSessions_} - *figures.sessions, maxSessions_);
        lowest = std::min(lowest, *slots);
    }
    return static_cast<int>(std::clamp<std::int64_t>(lowest, minWeight, maxWeight));
}

AgentState AgentCheckPolicy::state(const AgentCheckFigures& figures, AgentState requested) const {
    // Only a requested Ready lets the session count decide.
    if (requested != AgentState::Ready) return requested;
    if (figures.sessions && maxSessions_ > 0 && *figures.sessions >= maxSessions_) return AgentState::Drain;
    return AgentState::Ready;
}

std::string AgentCheckPolicy::reply(const AgentCheckFigures& figures, AgentState requested) const {
    return format("%d%% %s\n", weight(figures), stateWord(state(figures, requested)));
}

AgentState AgentCheckPolicy::parseState(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return AgentState::Ready;
    // A non-blank exists, so both searches succeed: " Drain\n" gives first 1, last 5, length 5.
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    const std::string lower = asciiLower(text);
    if (lower == "maint") return AgentState::Maint;
    if (lower == "drain") return AgentState::Drain;
    return AgentState::Ready;
}

}  // namespace qv
