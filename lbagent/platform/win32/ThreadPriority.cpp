/*
 * Drops the calling thread to idle priority, ignoring any failure.
 */
#include "lbagent/platform/ThreadPriority.h"

#include <windows.h>

namespace qv::platform {

void lowerCurrentThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE); }

}  // namespace qv::platform
