#pragma once
// The key a user has in HAProxy's map, from the name a server's agent gives
// or an RDP client sends. One rule on both sides, so that the two meet:
//   - the domain goes: everything up to the last '\' ("CORP\alice" and
//     "alice" are both "alice"; a name given as "alice@corp.example" stays
//     whole, since clients send it whole);
//   - ASCII letters are lower-cased (Windows compares names without regard
//     to case; HAProxy's "lower" converter does the same and no more).
// HAProxy applies it to the client's cookie with
// `req.rdp_cookie(mstshash),lower,field(-1,\\)`.
// A name that could break a map line or a runtime API command is refused:
// empty, longer than maxLength, or holding a control character, a blank,
// a quote, '#' or ';'.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv::broker {

inline constexpr std::size_t maxUserNameLength = 256;

// The map key of a user name; nothing when the name is refused.
std::optional<std::string> mapKeyOf(std::string_view name);

}  // namespace qv::broker
