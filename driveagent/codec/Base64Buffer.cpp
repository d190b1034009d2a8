/*
 * Maps each held character to its six-bit value, collects the values in fours and turns each full
 * group into up to three bytes, which both public decoders then convert from UTF-8.
 */
#include "driveagent/codec/Base64Buffer.h"

#include <string>
#include <string_view>

#include "support/text/Utf.h"

namespace qv::dm {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-=";
constexpr int pad = 64;
constexpr int notInAlphabet = -1;

int valueOf(std::uint8_t c) {
    const auto at = alphabet.find(static_cast<char>(c));
    return (c == 0 || at == std::string_view::npos) ? notInAlphabet : static_cast<int>(at);
}

// "TWFu" has the values 19, 22, 5 and 46 and gives 77, 97, 110 ("Man"); "TQ==" stops at the third
// place with 77 alone.
void decodeGroup(const int (&v)[4], std::string& out) {
    if (v[0] == pad || v[1] == pad) return;
    out += static_cast<char>(((v[0] << 2) | ((v[1] >> 4) & 0x3)) & 0xFF);
    if (v[2] == pad) return;
    out += static_cast<char>(((v[1] << 4) | ((v[2] >> 2) & 0xF)) & 0xFF);
    if (v[3] == pad) return;
    out += static_cast<char>(((v[2] << 6) | (v[3] & 0x3F)) & 0xFF);
}

}  // namespace

std::u16string Base64Buffer::decode() const { return toUtf16(decodeBytes()); }

SecretText Base64Buffer::decodeSecret() const {
    const SecretUtf8 bytes(decodeBytes());
    return SecretText(toUtf16(bytes.view()));
}

std::string Base64Buffer::decodeBytes() const {
    std::string bytes;
    // Four characters give at most three bytes, so the string does not reallocate while it grows
    // and leaves no partly decoded password in freed memory.
    bytes.reserve(3u * size() / 4u);
    int group[4] = {};
    int collected = 0;
    for (std::uint32_t i = 0; i < size(); ++i) {
        const int v = valueOf(data()[i]);
        if (v == notInAlphabet) continue;
        group[collected++] = v;
        if (collected == 4) {
            decodeGroup(group, bytes);
            collected = 0;
        }
    }
    return bytes;
}

}  // namespace qv::dm
