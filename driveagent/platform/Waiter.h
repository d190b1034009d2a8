#pragma once
// The seam that waits in the kernel until one of several handles is ready or
// a time-out passes. Handles equal to noWaitHandle are not watched.

#include <cstdint>
#include <span>

#include "driveagent/platform/WaitHandle.h"

namespace qv::dm::platform {

struct WaitResult {
    bool failed = false;
    int error = 0;
    std::uint32_t ready = 0;  // bit i: handle i is ready; 0 after a time-out
};

class Waiter {
public:
    virtual ~Waiter() = default;
    virtual WaitResult waitForAny(std::span<const WaitHandle> handles, int timeoutMs) const = 0;
};

}  // namespace qv::dm::platform
