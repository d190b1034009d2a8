/*
 * Opens a directory by descriptor first, so that flags and a relative start can apply, then wraps
 * it in a stream.
 */
#include "support/platform/linux/UniqueDir.h"

#include <fcntl.h>
#include <unistd.h>

namespace qv::platform {

UniqueDir UniqueDir::open(const char* path) { return openAt(AT_FDCWD, path); }

UniqueDir UniqueDir::openAt(int directoryFd, const char* path, int flags) {
    const int fd = ::openat(directoryFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    if (fd < 0) return UniqueDir(nullptr);
    DIR* directory = ::fdopendir(fd);
    // fdopendir takes the descriptor over only when it succeeds.
    if (directory == nullptr) ::close(fd);
    return UniqueDir(directory);
}

}  // namespace qv::platform
