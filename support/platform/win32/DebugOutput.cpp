/*
 * Passes UTF-8 text to the Windows debugger output as UTF-16.
 */
#include <windows.h>

#include "support/platform/DebugOutput.h"
#include "support/platform/win32/WideText.h"

namespace qv::platform {

void debugOutput(std::string_view utf8) { OutputDebugStringW(win32::wide(utf8).c_str()); }

}  // namespace qv::platform
