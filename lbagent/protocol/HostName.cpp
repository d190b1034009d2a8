#include "lbagent/protocol/HostName.h"

#include <algorithm>
#include <asio/ip/address.hpp>
#include <string>

namespace qv {

namespace {

constexpr std::size_t maxNameLength = 253;
constexpr std::size_t maxLabelLength = 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-'; }

// A label that an IPv4 address may end with in the forms getaddrinfo reads
// besides the dotted quad ("127.1", "2130706433", "0x7f000001", "017700000001"):
// decimal or octal digits, or "0x" and hexadecimal digits.
bool isNumber(std::string_view label) {
    if (label.starts_with("0x") || label.starts_with("0X"))
        return std::all_of(label.begin() + 2, label.end(), isHexDigit);
    return std::all_of(label.begin(), label.end(), isDigit);
}

bool isLabel(std::string_view label) {
    return !label.empty() && label.size() <= maxLabelLength && std::all_of(label.begin(), label.end(), isNameChar) &&
           label.front() != '-' && label.back() != '-';
}

bool isDnsName(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name.empty() || name.size() > maxNameLength) return false;
    std::string_view label;
    for (std::size_t start = 0; start <= name.size(); start += label.size() + 1) {
        label = name.substr(start, name.find('.', start) - start);
        if (!isLabel(label)) return false;
    }
    return !isNumber(label);
}

}  // namespace

bool isHostNameOrAddress(std::string_view host) {
    if (isDnsName(host)) return true;
    // An IPv6 address may carry a zone ("fe80::1%eth0"), which the conversion
    // takes as it comes: it is held to the characters of an interface name.
    for (const char c : host) {
        if (!isNameChar(c) && c != ':' && c != '.' && c != '%' && c != '_') return false;
    }
    // The conversion reads an IPv4 address as a dotted quad only. An
    // IPv4-mapped IPv6 address would name an IPv4 host by another form.
    asio::error_code error;
    const asio::ip::address address = asio::ip::make_address(std::string(host), error);
    return !error && !(address.is_v6() && address.to_v6().is_v4_mapped());
}

}  // namespace qv
