#pragma once
// Conversions between the UTF-16 text the drive-mapping agent works in and the
// UTF-8 it sends on the wire and writes to files. Unpaired surrogates and
// malformed bytes become U+FFFD; nothing is dropped silently.

#include <string>
#include <string_view>

namespace qv {

std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view text);

// The build's own text type to UTF-8: char text is taken as it is.
inline std::string toUtf8(std::string_view text) { return std::string(text); }

}  // namespace qv
