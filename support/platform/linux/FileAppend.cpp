/*
 * Appends through a descriptor opened for this one call, which UniqueFd holds; a write that fails
 * midway can leave part of the bytes.
 */
#include "support/platform/FileAppend.h"

#include <fcntl.h>

#include "support/platform/linux/FdIo.h"
#include "support/platform/linux/UniqueFd.h"

namespace qv::platform {

bool appendToFile(const std::string& path, std::string_view bytes) {
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    return fd && writeAll(fd.get(), bytes);
}

}  // namespace qv::platform
