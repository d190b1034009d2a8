#pragma once
// Something the kernel can wait on for the drive-mapping agent's channel seams:
// a file descriptor on POSIX systems, a kernel object's HANDLE on Windows.

#ifdef _WIN32
#include <windows.h>
#endif

namespace qv::dm::platform {

#ifdef _WIN32
using WaitHandle = HANDLE;
inline const WaitHandle noWaitHandle = nullptr;
#else
using WaitHandle = int;
inline constexpr WaitHandle noWaitHandle = -1;
#endif

}  // namespace qv::dm::platform
