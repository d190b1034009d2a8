/*
 * Carries a message through a queued write as a raw pointer: hold moves it to the heap, and
 * release takes that pointer back, once.
 */
#include "client/protocol/PendingWrite.h"

#include <new>

#include "driveagent/codec/SecretText.h"

namespace qv::dm::client {

std::vector<std::uint8_t>* PendingWrite::hold(std::vector<std::uint8_t>&& bytes) noexcept {
    auto* buffer = new (std::nothrow) std::vector<std::uint8_t>(std::move(bytes));
    // Without a buffer the move has not happened, so bytes still holds the message.
    if (buffer == nullptr) wipeBytes(bytes);
    return buffer;
}

void PendingWrite::release(void* buffer) noexcept {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(buffer);
    wipeBytes(*bytes);
    delete bytes;
}

}  // namespace qv::dm::client
