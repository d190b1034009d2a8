#pragma once
// Waits with WaitForMultipleObjects on the handles that are set. A wait that
// ends on an auto-reset event takes its signal; the waiter puts it back, so
// that only the event's owner takes it (once), as on the other platforms.
// The result holds the bit of the first ready handle only.

#include "driveagent/platform/Waiter.h"

namespace qv::dm::platform::win32 {

class HandleWaiter : public Waiter {
public:
    Expected<std::uint32_t, int> waitForAny(std::span<const WaitHandle> handles, int timeoutMs) const override;
};

}  // namespace qv::dm::platform::win32
