#pragma once
// The two byte-stream ends the codec works on: an input that delivers exactly
// the bytes asked for (or throws IoException) and an output that takes bytes.

#include <cstdint>
#include <optional>

namespace qv::dm {

class Input {
public:
    virtual ~Input() = default;
    // Copies exactly n bytes to destination or throws IoException; returns n.
    virtual std::uint32_t read(std::uint8_t* destination, std::uint32_t n) = 0;
    // How many bytes are left, when the input knows (memory does, a channel does not).
    virtual std::optional<std::uint32_t> remaining() const { return std::nullopt; }
};

class Output {
public:
    virtual ~Output() = default;
    // Takes n bytes; 0, or -1 when sending failed and the rest was dropped.
    virtual int write(const std::uint8_t* source, std::uint32_t n) = 0;
};

}  // namespace qv::dm
