#pragma once
// Waits on file descriptors with poll(2): the kernel sleeps until one is
// readable (or hung up) or the time-out passes.

#include "driveagent/platform/Waiter.h"

namespace qv::dm::platform::linux_ {

class PollWaiter : public Waiter {
public:
    Expected<std::uint32_t, int> waitForAny(std::span<const WaitHandle> handles, int timeoutMs) const override;
};

}  // namespace qv::dm::platform::linux_
