#include "lbagent/protocol/HostName.h"

#include <asio/ip/address.hpp>
#include <string>

namespace qv {

namespace {

constexpr std::size_t maxNameLength = 253;
constexpr std::size_t maxLabelLength = 63;

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool isDnsName(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name.empty() || name.size() > maxNameLength) return false;
    std::size_t label = 0;
    for (const char c : name) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
        } else if (!isNameChar(c) || ++label > maxLabelLength) {
            return false;
        }
    }
    return label > 0;
}

}  // namespace

bool isHostNameOrAddress(std::string_view host) {
    if (isDnsName(host)) return true;
    // An IPv6 address may carry a zone ("fe80::1%eth0"), which the conversion
    // takes as it comes: it is held to the characters of an interface name.
    for (const char c : host) {
        if (!isNameChar(c) && c != ':' && c != '.' && c != '%' && c != '_') return false;
    }
    asio::error_code error;
    asio::ip::make_address(std::string(host), error);
    return !error;
}

}  // namespace qv
