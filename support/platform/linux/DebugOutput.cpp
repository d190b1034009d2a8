#include "support/platform/DebugOutput.h"

#include <unistd.h>

#include "support/platform/linux/FdIo.h"

namespace qv::platform {

// Nobody may listen: the text is for a developer only, so a failed write is dropped.
void debugOutput(std::string_view utf8) { static_cast<void>(writeAll(STDERR_FILENO, utf8)); }

}  // namespace qv::platform
