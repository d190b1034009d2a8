#pragma once
// The seam to the application's timers: a periodic callback on the agent's one
// thread, dispatched by its event loop and never during another operation.

#include <cstdint>
#include <functional>

namespace qv::dm::platform {

class Timers {
public:
    using Callback = std::function<void(std::uint32_t timerId)>;

    virtual ~Timers() = default;
    // Calls callback every intervalMs until stopped; returns the timer's id (never 0).
    virtual std::uint32_t start(std::uint32_t intervalMs, Callback callback) = 0;
    // Stops the timer; an unknown id is ignored.
    virtual void stop(std::uint32_t timerId) = 0;
};

}  // namespace qv::dm::platform
