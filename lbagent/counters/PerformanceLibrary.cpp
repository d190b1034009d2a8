#include "lbagent/counters/PerformanceLibrary.h"

#include <vector>

#include "support/trace/TraceLog.h"

namespace qv {

namespace {

constexpr std::uint32_t eventTranslateNameFailed = 109;  // 0x6D
constexpr std::size_t maxLocalName = 260;

// The index texts of the table are decimal; digits up to the first other character count.
std::uint32_t parseIndex(const std::string& text) {
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

}  // namespace

void PerformanceLibrary::counterConstructed() {
    if (constructed_++ == 0) loadCounterIndex();
}

void PerformanceLibrary::loadCounterIndex() {
    std::vector<std::string> entries;
    if (!system_.readEnglishNames(entries)) return;
    for (std::size_t i = 0; i + 1 < entries.size(); i += 2) {
        if (entries[i].empty()) break;  // the list ends at an empty text
        counterIndexTable[entries[i + 1]] = parseIndex(entries[i]);
    }
}

std::optional<std::string> PerformanceLibrary::translateName(const std::string& name) {
    const std::uint32_t index = counterIndexTable[name];  // an unknown name is added with index 0
    std::string translated;
    const platform::PdhStatus status = system_.lookupNameByIndex(index, translated);
    if (status == platform::pdh::Success && !translated.empty() && translated.size() < maxLocalName) return translated;
    traceAt(Warning, "translateName failed to translate name %s", name);
    reportEvent(Warning, eventTranslateNameFailed, name);
    return std::nullopt;
}

}  // namespace qv
