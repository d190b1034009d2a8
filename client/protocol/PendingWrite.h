#pragma once
// A message handed to the client's queued channel write. The client keeps the
// buffer until it reports the write complete or cancelled, and hands it back
// with that event; then it is wiped (an AddDevice carries the password) and
// freed.

#include <cstdint>
#include <vector>

namespace qv::dm::client {

class PendingWrite {
public:
    // The message moved to a buffer of its own for the client to keep; null,
    // with bytes wiped, when there is no memory for it.
    static std::vector<std::uint8_t>* hold(std::vector<std::uint8_t>&& bytes) noexcept;
    // Wipes and frees a buffer of hold's: the client's user data of a write.
    static void release(void* buffer) noexcept;
};

}  // namespace qv::dm::client
