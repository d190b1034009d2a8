#pragma once
// Reads the journal's field serialisation, the one its native socket takes
// and `journalctl -o export` writes: NAME=value lines, or NAME, a line break,
// a 64-bit little-endian length, the value and a line break. Entries are
// separated by an empty line.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

using JournalEntry = std::map<std::string, std::string>;

// The entries of the text, or nullopt when it is not well formed.
inline std::optional<std::vector<JournalEntry>> parseJournalEntries(std::string_view text) {
    std::vector<JournalEntry> entries(1);
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("=\n");
        if (end == std::string_view::npos) return std::nullopt;
        if (end == 0) {  // an empty line ends an entry
            text.remove_prefix(1);
            if (!entries.back().empty()) entries.emplace_back();
            continue;
        }
        const std::string name(text.substr(0, end));
        if (text[end] == '=') {
            const std::size_t lineEnd = text.find('\n', end);
            if (lineEnd == std::string_view::npos) return std::nullopt;
            entries.back()[name] = std::string(text.substr(end + 1, lineEnd - end - 1));
            text.remove_prefix(lineEnd + 1);
            continue;
        }
        text.remove_prefix(end + 1);
        if (text.size() < 8) return std::nullopt;
        std::uint64_t size = 0;
        for (int i = 7; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        text.remove_prefix(8);
        if (text.size() < size + 1 || text[size] != '\n') return std::nullopt;
        entries.back()[name] = std::string(text.substr(0, size));
        text.remove_prefix(size + 1);
    }
    if (entries.back().empty()) entries.pop_back();
    return entries;
}

}  // namespace qv::test
