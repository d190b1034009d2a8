#pragma once
// A program's message table: the event texts by message id, as the event log
// shows them, and the filling of their insertion points %1..%99.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

struct MessageEntry {
    std::uint32_t id;
    std::string_view text;
};

class MessageTable {
public:
    constexpr explicit MessageTable(std::span<const MessageEntry> entries) : entries_(entries) {}

    std::optional<std::string_view> find(std::uint32_t id) const {
        for (const MessageEntry& entry : entries_) {
            if (entry.id == id) return entry.text;
        }
        return std::nullopt;
    }
    std::span<const MessageEntry> entries() const { return entries_; }

private:
    std::span<const MessageEntry> entries_;
};

// Replaces each %n (n from 1 to 99) with the n-th insertion string, as the
// event viewer does; an insertion point without a string stays as written,
// "%%" gives one '%', and any other '%' is kept. The inserted texts are not
// searched again.
std::string expandInsertions(std::string_view text, std::span<const std::string_view> strings);

}  // namespace qv
