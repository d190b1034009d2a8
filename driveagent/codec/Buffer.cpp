/*
 * Manages the lifetime of the bytes and moves a packet's read position forward as they are copied
 * out.
 */
#include "driveagent/codec/Buffer.h"

#include <cstring>

#include "driveagent/codec/AgentException.h"
#include "support/trace/TraceLog.h"

namespace qv::dm {

void Buffer::clear() {
    data_.reset();
    size_ = 0;
}

void Buffer::wipe() noexcept {
    volatile std::uint8_t* p = data_.get();
    for (std::uint32_t i = 0; i < size_; ++i) p[i] = 0;
}

void Buffer::allocate(std::uint32_t n) {
    // Emptied first, so that a failed allocation leaves size 0 and no array.
    clear();
    if (n == 0) return;
    data_.reset(new std::uint8_t[n]);
    size_ = n;
}

void Packet::allocate(std::uint32_t n) {
    Buffer::allocate(n);
    readPosition_ = 0;
}

std::uint32_t Packet::read(std::uint8_t* destination, std::uint32_t n) {
    // Compared with what is left, since readPosition_ + n could wrap for a large n.
    if (n > size() - readPosition_) {
        trace(u"Packet:: read failed");
        throw IoException(errorReadPastEnd);
    }
    if (n != 0) std::memcpy(destination, data() + readPosition_, n);
    readPosition_ += n;
    return n;
}

void Packet::assign(const std::uint8_t* bytes, std::uint32_t n) {
    // This frees the old array, so bytes must not point into this packet.
    allocate(n);
    if (n != 0) std::memcpy(data(), bytes, n);
}

}  // namespace qv::dm
