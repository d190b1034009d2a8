/*
 * Makes a map key by cutting the domain, then checking and lower-casing the rest byte by byte:
 * "CORP\Alice" gives "alice".
 */
#include "broker/names/UserName.h"

namespace qv::broker {

std::optional<std::string> mapKeyOf(std::string_view name) {
    if (const std::size_t domain = name.rfind('\\'); domain != std::string_view::npos) name.remove_prefix(domain + 1);
    // Tested after the cut, so the domain does not count towards the length, and a name ending in
    // '\' is refused as empty.
    if (name.empty() || name.size() > maxUserNameLength) return std::nullopt;
    std::string key;
    key.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7F || c == '"' || c == '\'' || c == '#' || c == ';') return std::nullopt;
        key += byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : c;
    }
    return key;
}

}  // namespace qv::broker
