#include "client/windows/ConnectedServer.h"

#include <windows.h>

#include <algorithm>

namespace qv::dm::client::win32 {

namespace {

// Characters; a DNS name has at most 253.
constexpr std::size_t maxNameLength = 255;

std::u16string fromUtf16(const unsigned char* bytes, std::size_t size) {
    std::u16string name;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const auto c = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        if (c == u'\0') break;
        name.push_back(c);
    }
    return name;
}

// In the client's code page: a host name is ASCII, which every code page keeps.
std::u16string fromAnsi(const unsigned char* bytes, std::size_t size) {
    const auto* text = reinterpret_cast<const char*>(bytes);
    const int length = static_cast<int>(std::find(text, text + size, '\0') - text);
    if (length == 0) return {};
    const int wideLength = ::MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    if (wideLength <= 0) return {};
    std::wstring name(static_cast<std::size_t>(wideLength), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, length, name.data(), wideLength);
    return std::u16string(name.begin(), name.end());
}

}  // namespace

std::u16string connectedServerName(const void* data, std::uint32_t dataLength) {
    if (data == nullptr) return {};
    const auto* bytes = static_cast<const unsigned char*>(data);
    // One character more than a name may have, so that a longer one is seen as such.
    const bool utf16 = dataLength >= 4 && dataLength % 2 == 0 && bytes[0] != 0 && bytes[1] == 0;
    const std::size_t size = std::min<std::size_t>(dataLength, (maxNameLength + 1) * (utf16 ? 2 : 1));
    std::u16string name = utf16 ? fromUtf16(bytes, size) : fromAnsi(bytes, size);
    if (name.size() > maxNameLength) return {};
    return name;
}

}  // namespace qv::dm::client::win32
