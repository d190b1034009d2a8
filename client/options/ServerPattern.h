#pragma once
// The RDP servers that a set of shares is for, named the way a user writes
// them: a server's name as the client is told to connect to it
// (ts1.corp.example, 10.0.0.5), or *.DOMAIN for every name under DOMAIN
// (*.corp.example names ts1.corp.example and a.ts1.corp.example, not
// corp.example). Letter case is ignored. No pattern names every server:
// shares, and the passwords sent with them, go only to the servers named.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::dm::client {

// How closely pattern names server; nullopt when it does not name it. A
// server's own name is closer than any *.DOMAIN, a longer DOMAIN closer
// than a shorter one.
std::optional<std::size_t> serverMatch(std::u16string_view pattern, std::u16string_view server);

// Of the patterns, the index of the one that names server most closely;
// nullopt when none names it.
std::optional<std::size_t> closestServerPattern(std::span<const std::u16string> patterns, std::u16string_view server);

}  // namespace qv::dm::client
