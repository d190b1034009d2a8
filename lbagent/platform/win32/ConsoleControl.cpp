// Ctrl+C and Ctrl+Break on Windows: the system calls the console control
// handler on a thread of its own, so nothing waits on the agent's loop.

#include <windows.h>

#include <mutex>

#include "lbagent/platform/ConsoleControl.h"

namespace qv::platform {

namespace {

std::mutex handlerMutex;
ConsoleHandler currentHandler;

BOOL WINAPI consoleControl(DWORD type) {
    ConsoleHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = currentHandler;
    }
    return handler && handler(type) ? TRUE : FALSE;
}

}  // namespace

void reserveStopSignals() {}

bool setConsoleCtrlHandler(ConsoleHandler handler) {
    const bool install = static_cast<bool>(handler);
    {
        std::lock_guard lock(handlerMutex);
        currentHandler = std::move(handler);
    }
    return SetConsoleCtrlHandler(consoleControl, install ? TRUE : FALSE) != 0;
}

std::shared_ptr<StopSignalWatch> watchStopSignals(asio::io_context& /*loop*/) { return nullptr; }

}  // namespace qv::platform
