#include "support/platform/DebugOutput.h"

#include <cerrno>
#include <unistd.h>

namespace qv::platform {

void debugOutput(std::string_view utf8) {
    while (!utf8.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, utf8.data(), utf8.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nobody listens: the text is for a developer only
        utf8.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace qv::platform
