#pragma once
// The seam that waits in the kernel until one of several handles is ready or
// a time-out passes. Handles equal to noWaitHandle are not watched.

#include <cstdint>
#include <span>

#include "driveagent/platform/WaitHandle.h"
#include "support/error/Expected.h"

namespace qv::dm::platform {

class Waiter {
public:
    virtual ~Waiter() = default;
    // Bit i of the result: handle i is ready; 0 after a time-out. The error is the system's.
    virtual Expected<std::uint32_t, int> waitForAny(std::span<const WaitHandle> handles, int timeoutMs) const = 0;
};

}  // namespace qv::dm::platform
