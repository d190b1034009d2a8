/*
 * Takes the client's text apart and builds the URI piece by piece. The host runs to the first
 * backslash and is classified as a name or an IPv6 address; the rest is split at separators, and
 * each part is checked as UTF-16 before it is converted, escaped and appended. One bad part
 * rejects the whole text. The port never comes from that text but from the caller, with 0 meaning
 * that none is written.
 */
#include "driveagent/platform/linux/SmbUri.h"

#include <charconv>
#include <cstdlib>
#include <vector>

#include "support/text/Utf.h"

namespace qv::dm::platform::linux_ {

namespace {

constexpr std::size_t maxHostLength = 253;
// Both limits count UTF-16 units as received, so the escaped form in the URI may be longer.
constexpr std::size_t maxPartLength = 255;

bool isAsciiAlnum(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}
bool isHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// A DNS or NetBIOS name, an IPv4 address, or an IPv6 address (returned in brackets).
std::optional<std::string> uriHost(std::u16string_view host) {
    if (host.empty() || host.size() > maxHostLength) return std::nullopt;
    bool name = true;
    // An address must contain a colon, so "cafe" stays a name although it is all hex digits.
    // "fe80::1" fails as a name because of its colons and comes back as "[fe80::1]".
    bool ipv6 = host.find(u':') != std::u16string_view::npos;
    for (const char16_t c : host) {
        name = name && (isAsciiAlnum(c) || c == u'-' || c == u'.' || c == u'_');
        ipv6 = ipv6 && (isHexDigit(c) || c == u':' || c == u'.');
    }
    if (name && host.front() != u'-' && host.front() != u'.') return toUtf8(host);
    if (ipv6) return "[" + toUtf8(host) + "]";
    return std::nullopt;
}

// A share or folder name: no control character, none of \ / : * ? " < > |, not "." or "..".
bool isPathPart(std::u16string_view part) {
    if (part.empty() || part.size() > maxPartLength || part == u"." || part == u"..") return false;
    for (const char16_t c : part)
        if (c < 0x20 || c == 0x7F || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos)
            return false;
    return true;
}

// Percent-escapes every byte outside the unreserved characters of RFC 3986.
std::string escape(std::string_view utf8) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : utf8) {
        // Made unsigned first, because a negative char would index outside the digit table. An e
        // with acute accent, bytes C3 A9 in UTF-8, becomes %C3%A9.
        const auto c = static_cast<unsigned char>(ch);
        if (isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::vector<std::u16string_view> splitPath(std::u16string_view text) {
    std::vector<std::u16string_view> parts;
    std::size_t start = 0;
    // Runs one step past the end so that the last part is stored too. Even an empty text therefore
    // gives one (empty) part, and the result is never empty.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == u'\\' || text[i] == u'/') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

}  // namespace

std::optional<SmbLocation> smbLocation(std::u16string_view remoteName, std::uint16_t port) {
    if (!remoteName.starts_with(u"\\\\")) return std::nullopt;
    remoteName.remove_prefix(2);
    // Only a backslash ends the host; a slash before it stays in the host text, where uriHost
    // refuses it.
    const auto hostEnd = remoteName.find(u'\\');
    if (hostEnd == std::u16string_view::npos) return std::nullopt;
    auto host = uriHost(remoteName.substr(0, hostEnd));
    if (!host) return std::nullopt;

    auto parts = splitPath(remoteName.substr(hostEnd + 1));
    // Just one empty part is dropped, so a doubled separator at the end is still refused. A lone
    // empty part, from a text that ends right after the host, is kept for isPathPart to refuse.
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();  // a trailing separator
    SmbLocation location;
    location.host = *host;
    location.uri = "smb://" + *host;
    if (port != 0) location.uri += ":" + std::to_string(port);
    for (const auto part : parts) {
        if (!isPathPart(part)) return std::nullopt;
        location.uri += "/" + escape(toUtf8(part));
    }
    location.share = toUtf8(parts.front());
    return location;
}

std::uint16_t configuredSmbPort() {
    const char* text = std::getenv("QUORVANE_SMB_PORT");
    if (text == nullptr || *text == '\0') return 0;
    const std::string_view view(text);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    // from_chars stops at the first character that is no digit, so "445x" is caught by the end
    // check, and "70000" by the range check.
    if (ec != std::errc() || end != view.data() + view.size() || value == 0 || value > 65535) return 0;
    return static_cast<std::uint16_t>(value);
}

}  // namespace qv::dm::platform::linux_
