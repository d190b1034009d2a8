#pragma once
// The system's stop requests for a program run in the foreground or as a
// service: the console's interrupt keys, Ctrl+C (type 0) and Ctrl+Break
// (type 1), and the service manager's stop control. On Windows the system
// calls the handler on a thread of its own; on Linux SIGINT is Ctrl+C and
// SIGTERM is Ctrl+Break (or the service manager's stop), and both are taken
// on the agent's loop while a StopSignalWatch exists. Either way the handler
// ends in the service module's stop, which may be called from any thread.

#include <asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>

namespace qv::platform {

inline constexpr std::uint32_t CtrlC = 0;
inline constexpr std::uint32_t CtrlBreak = 1;

// The handler returns true when it handled the key.
using ConsoleHandler = std::function<bool(std::uint32_t type)>;

// Holds the stop signals back until a loop watches for them; called first
// thing in main, before any thread is started, so that none is lost and
// none ends the program before its run has begun.
void reserveStopSignals();

// Delivers the interrupt keys to handler (an empty one ignores them); false when that fails.
bool setConsoleCtrlHandler(ConsoleHandler handler);

// Takes the stop signals on loop, for as long as the result lives; a signal
// that came before is taken as soon as the loop runs. Nothing to do where the
// system calls the handlers itself.
class StopSignalWatch;
std::shared_ptr<StopSignalWatch> watchStopSignals(asio::io_context& loop);

}  // namespace qv::platform
