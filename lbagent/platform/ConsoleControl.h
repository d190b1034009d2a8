#pragma once
// The console's interrupt keys for a program run in the foreground: Ctrl+C
// (type 0) and Ctrl+Break (type 1) arrive at a handler on a thread of their
// own. On Linux SIGINT is Ctrl+C and SIGTERM is Ctrl+Break.

#include <cstdint>
#include <functional>

namespace qv::platform {

inline constexpr std::uint32_t CtrlC = 0;
inline constexpr std::uint32_t CtrlBreak = 1;

// The handler returns true when it handled the key.
using ConsoleHandler = std::function<bool(std::uint32_t type)>;

// Keeps the interrupt signals for the handler threads; called first thing in
// main, before any thread is started, so that every thread inherits it.
void reserveStopSignals();

// Starts delivering the interrupt keys to handler (an empty one ignores
// them); false when that fails.
bool setConsoleCtrlHandler(ConsoleHandler handler);

}  // namespace qv::platform
