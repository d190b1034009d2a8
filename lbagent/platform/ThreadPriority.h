#pragma once
// Scheduling of the agent's own worker threads.

namespace qv::platform {

// Lets the calling thread run only when nothing else wants the processor.
void lowerCurrentThreadPriority();

}  // namespace qv::platform
