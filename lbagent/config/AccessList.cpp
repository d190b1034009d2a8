/*
 * Reads a textual peer list into network ranges and tests addresses against them. parse() and
 * permits() both turn IPv4-mapped IPv6 addresses into IPv4 first, so an entry and a peer meet in
 * the same family. A range then matches when its leading prefix bits equal the peer's.
 */
#include "lbagent/config/AccessList.h"

#include <charconv>

namespace qv {

namespace {

asio::ip::address unmapped(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

template <class Bytes>
bool samePrefix(const Bytes& a, const Bytes& b, unsigned prefix) {
    // Each turn uses up 8 bits of the prefix. For /20 two bytes compare whole, the third under
    // mask 0xF0, and the loop ends; /0 compares nothing and matches.
    for (std::size_t i = 0; i < a.size() && prefix > 0; ++i, prefix = prefix > 8 ? prefix - 8 : 0) {
        const unsigned mask = prefix >= 8 ? 0xFFu : (0xFFu << (8 - prefix)) & 0xFFu;
        if ((a[i] & mask) != (b[i] & mask)) return false;
    }
    return true;
}

}  // namespace

AccessList AccessList::parse(std::string_view text, std::vector<std::string>& rejected) {
    AccessList list;
    constexpr std::string_view separators = " \t\r\n,;";
    std::size_t at = 0;
    while ((at = text.find_first_not_of(separators, at)) != std::string_view::npos) {
        const std::size_t end = std::min(text.find_first_of(separators, at), text.size());
        const std::string_view entry = text.substr(at, end - at);
        at = end;
        const std::size_t slash = entry.find('/');
        asio::error_code error;
        const auto address = unmapped(asio::ip::make_address(std::string(entry.substr(0, slash)), error));
        const unsigned bits = address.is_v4() ? 32 : 128;
        unsigned prefix = bits;
        if (!error && slash != std::string_view::npos) {
            const std::string_view digits = entry.substr(slash + 1);
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
            // Text left after the digits ("24x"), no digits, or a prefix wider than the address
            // (/33 for IPv4) rejects the whole entry.
            if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || prefix > bits)
                error = asio::error::invalid_argument;
        }
        if (error) {
            rejected.emplace_back(entry);
            continue;
        }
        list.ranges_.push_back({address, prefix});
    }
    // Set even when no entry was accepted, so the list stays distinct from a missing setting.
    list.given_ = true;
    return list;
}

AccessList AccessList::unreadable() {
    AccessList list;
    list.given_ = true;
    return list;
}

bool AccessList::permits(const asio::ip::address& peer) const {
    const asio::ip::address address = unmapped(peer);
    for (const Range& range : ranges_) {
        if (range.network.is_v4() != address.is_v4()) continue;
        const bool inside =
            address.is_v4() ? samePrefix(range.network.to_v4().to_bytes(), address.to_v4().to_bytes(), range.prefix)
                            : samePrefix(range.network.to_v6().to_bytes(), address.to_v6().to_bytes(), range.prefix);
        if (inside) return true;
    }
    return false;
}

}  // namespace qv
