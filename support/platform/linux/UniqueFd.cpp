/*
 * Closes descriptors; close() releases first, so the destructor can't close the number again.
 */
#include "support/platform/linux/UniqueFd.h"

#include <unistd.h>

namespace qv::platform {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool UniqueFd::close() { return ::close(release()) == 0; }

}  // namespace qv::platform
