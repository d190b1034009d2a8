/*
 * Waits in poll on a list of descriptors and answers with a bit mask, where bit i stands for
 * handles[i], or with errno when poll fails.
 */
#include "driveagent/platform/linux/PollWaiter.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace qv::dm::platform::linux_ {

namespace {

std::int64_t nowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

Expected<std::uint32_t, int> PollWaiter::waitForAny(std::span<const WaitHandle> handles, int timeoutMs) const {
    std::vector<pollfd> watched;
    watched.reserve(handles.size());
    for (const WaitHandle h : handles) watched.push_back({h, POLLIN, 0});  // poll skips negative descriptors

    const std::int64_t deadline = nowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
    int ready;
    for (int wait = timeoutMs;;) {
        ready = ::poll(watched.data(), watched.size(), wait);
        if (ready >= 0 || errno != EINTR) break;
        // A signal ended poll early, so only the rest is waited for: of 1000 ms with 300 gone,
        // 700. A negative time-out stays endless.
        if (timeoutMs >= 0) wait = static_cast<int>(std::max<std::int64_t>(0, deadline - nowMs()));
    }
    if (ready < 0) return Unexpected(errno);

    std::uint32_t readyHandles = 0;
    // Hang-ups and errors count as ready too; handles 0 and 2 ready give 1 | 4 = 5.
    for (std::size_t i = 0; i < watched.size() && i < 32; ++i)
        if (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) readyHandles |= 1u << i;
    return readyHandles;
}

}  // namespace qv::dm::platform::linux_
