/*
 * Rates how closely a pattern names a server and picks the best of a list. serverMatch turns
 * closeness into a number, the length of DOMAIN or the largest possible value for the server's own
 * name, so closestServerPattern just compares numbers.
 */
#include "client/options/ServerPattern.h"

#include <limits>

#include "support/text/AsciiCase.h"

namespace qv::dm::client {

namespace {

// Above the length of any domain, so a server's own name wins over every *.DOMAIN.
constexpr std::size_t ownName = std::numeric_limits<std::size_t>::max();

bool sameName(std::u16string_view a, std::u16string_view b) { return asciiLower(a) == asciiLower(b); }

}  // namespace

std::optional<std::size_t> serverMatch(std::u16string_view pattern, std::u16string_view server) {
    // A star in the server's name must not match a pattern's star as if it were a letter.
    if (server.empty() || server.find(u'*') != std::u16string_view::npos) return std::nullopt;
    if (!pattern.starts_with(u"*.")) {
        if (pattern.find(u'*') != std::u16string_view::npos || !sameName(pattern, server)) return std::nullopt;
        return ownName;
    }
    // The dot stays on, so *.corp.example does not name xcorp.example.
    const std::u16string_view domain = pattern.substr(1);  // ".corp.example"
    if (domain.size() < 2 || domain.substr(1).find(u'*') != std::u16string_view::npos) return std::nullopt;
    // The server must be longer than the domain: this keeps the subtraction from wrapping and
    // demands something before the dot.
    if (server.size() <= domain.size() || !sameName(server.substr(server.size() - domain.size()), domain))
        return std::nullopt;
    // Without the dot: *.corp.example rates 12 for ts1.corp.example.
    return domain.size() - 1;
}

std::optional<std::size_t> closestServerPattern(std::span<const std::u16string> patterns, std::u16string_view server) {
    std::optional<std::size_t> closest;
    std::size_t closeness = 0;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const auto match = serverMatch(patterns[i], server);
        // Strictly greater, so the first of equally close patterns is kept.
        if (match && (!closest || *match > closeness)) {
            closest = i;
            closeness = *match;
        }
    }
    return closest;
}

}  // namespace qv::dm::client
