#pragma once
// The seam of the session's virtual channel: open by name, read one chunk with
// a time-out, write, close. Errors carry the system's error number.

#include <cstdint>
#include <span>
#include <string_view>

#include "driveagent/platform/WaitHandle.h"

namespace qv::dm::platform {

struct ChannelIo {
    bool ok = false;
    std::uint32_t count = 0;  // bytes moved; 0 after a read that timed out
    int error = 0;            // the system error when !ok
};

inline constexpr int waitForever = -1;

class VirtualChannel {
public:
    virtual ~VirtualChannel() = default;
    // Opens the channel of the current session; false (and lastError) when it cannot.
    virtual bool open(std::string_view name) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual int lastError() const = 0;
    // Reads at most into.size() bytes, waiting up to timeoutMs (waitForever: no limit).
    virtual ChannelIo read(std::span<std::uint8_t> into, int timeoutMs) = 0;
    virtual ChannelIo write(std::span<const std::uint8_t> from) = 0;
    // A handle that becomes ready when input waits, so that a waiter can watch
    // the channel together with the session events; noWaitHandle when the
    // channel cannot be watched that way (reads then do the waiting).
    virtual WaitHandle waitHandle() const = 0;
};

}  // namespace qv::dm::platform
