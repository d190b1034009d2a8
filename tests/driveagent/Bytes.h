/*
 * Lets tests spell wire data as byte lists or text, join the pieces in order, and load them into a
 * Packet that the codec's read functions consume from its front.
 */
#pragma once
// Byte helpers for the drive-mapping agent's tests.

#include <cstdint>
#include <string_view>
#include <vector>

#include "driveagent/codec/Buffer.h"

namespace qv::dm::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Packet packetOf(const Bytes& bytes) {
    Packet p;
    p.assign(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return p;
}

}  // namespace qv::dm::test
