#pragma once
// Owned byte arrays of the codec: Buffer holds bytes as received, Packet is a
// Buffer read front to back as an input (a frame's payload, a nested packet).

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "driveagent/codec/Stream.h"

namespace qv::dm {

class Buffer {
public:
    Buffer() = default;
    virtual ~Buffer() = default;
    // A buffer moved from is empty (its size goes with its bytes).
    Buffer(Buffer&& other) noexcept : size_(std::exchange(other.size_, 0)), data_(std::move(other.data_)) {}
    Buffer& operator=(Buffer&& other) noexcept {
        size_ = std::exchange(other.size_, 0);
        data_ = std::move(other.data_);
        return *this;
    }

    void clear();
    // Overwrites the bytes in place (credentials), by writes the optimiser may not drop.
    void wipe() noexcept;
    // Drops the old bytes and owns n new, uninitialised ones (std::bad_alloc when memory runs out).
    virtual void allocate(std::uint32_t n);

    std::uint32_t size() const { return size_; }
    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }

private:
    std::uint32_t size_ = 0;
    std::unique_ptr<std::uint8_t[]> data_;
};

class Packet : public Buffer, public Input {
public:
    void allocate(std::uint32_t n) override;

    // Throws IoException(errorReadPastEnd) and consumes nothing when fewer than n bytes are left.
    std::uint32_t read(std::uint8_t* destination, std::uint32_t n) override;
    std::optional<std::uint32_t> remaining() const override { return size() - readPosition_; }

    std::uint32_t readPosition() const { return readPosition_; }
    // Fills the packet with a copy of the given bytes, read position 0.
    void assign(const std::uint8_t* bytes, std::uint32_t n);

private:
    std::uint32_t readPosition_ = 0;
};

}  // namespace qv::dm
