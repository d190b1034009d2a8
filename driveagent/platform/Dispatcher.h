#pragma once
// The seam that hands work from another thread to the agent's one thread: a
// posted task runs there later, from the event loop, in the order posted.

#include <functional>

namespace qv::dm::platform {

class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    // Safe from any thread. Tasks still waiting when the dispatcher goes are dropped.
    virtual void post(std::function<void()> task) = 0;
};

}  // namespace qv::dm::platform
