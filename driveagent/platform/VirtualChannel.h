#pragma once
// The seam of the session's virtual channel: open by name, read one chunk with
// a time-out, write, close. Errors carry the system's error number.

#include <cstdint>
#include <span>
#include <string_view>

#include "driveagent/platform/WaitHandle.h"
#include "support/error/Expected.h"

namespace qv::dm::platform {

class VirtualChannel {
public:
    virtual ~VirtualChannel() = default;
    // Opens the channel of the current session.
    virtual Expected<void, int> open(std::string_view name) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Reads at most into.size() bytes, waiting up to timeoutMs (a time-out below
    // 0 counts as 0: no read waits without limit); the count is 0 when the
    // time-out passed.
    virtual Expected<std::uint32_t, int> read(std::span<std::uint8_t> into, int timeoutMs) = 0;
    // The count of bytes that went out.
    virtual Expected<std::uint32_t, int> write(std::span<const std::uint8_t> from) = 0;
    // A handle that becomes ready when input waits, so that a waiter can watch
    // the channel together with the session events; noWaitHandle when the
    // channel cannot be watched that way (reads then do the waiting).
    virtual WaitHandle waitHandle() const = 0;
};

}  // namespace qv::dm::platform
