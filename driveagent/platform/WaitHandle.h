#pragma once
// Something the kernel can wait on for the drive-mapping agent's channel seams:
// a file descriptor on POSIX systems.

namespace qv::dm::platform {

using WaitHandle = int;
inline constexpr WaitHandle noWaitHandle = -1;

}  // namespace qv::dm::platform
