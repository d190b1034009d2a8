#include "lbagent/platform/ThreadPriority.h"

#include <pthread.h>
#include <sched.h>

namespace qv::platform {

void lowerCurrentThreadPriority() {
    const sched_param param{};
    // SCHED_IDLE: below every nice level of the normal class.
    ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param);
}

}  // namespace qv::platform
