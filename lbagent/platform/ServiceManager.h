#pragma once
// The operating system's service manager as the load-balancing agent uses it:
// installing and removing the service, and, when the manager started the
// program, running it with status reports and a stop control. Errors are the
// system's error numbers; errorText gives their message.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv::platform {

namespace service {
inline constexpr std::uint32_t OwnProcess = 0x10;
inline constexpr std::uint32_t Stopped = 1;
inline constexpr std::uint32_t StartPending = 2;
inline constexpr std::uint32_t StopPending = 3;
inline constexpr std::uint32_t Running = 4;
inline constexpr std::uint32_t AcceptStop = 0x1;
inline constexpr std::uint32_t ControlStop = 1;
inline constexpr std::uint32_t ControlInterrogate = 4;
}  // namespace service

// The status record reported to the manager.
struct ServiceStatus {
    std::uint32_t serviceType = 0;
    std::uint32_t currentState = 0;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;
};

struct ServiceDefinition {
    std::string name;
    std::string displayName;
    std::string programPath;
};

class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    // Installation and removal; each returns 0 or an error number.
    virtual int openManager() = 0;
    virtual int createService(const ServiceDefinition& service) = 0;
    virtual int openService(const std::string& name) = 0;
    // Asks the running service to stop; false when it did not accept the control.
    virtual bool stopService(const std::string& name) = 0;
    // The service's current state, nothing when it cannot be asked.
    virtual std::optional<std::uint32_t> queryState(const std::string& name) = 0;
    virtual int deleteService(const std::string& name) = 0;

    // Runs serviceMain when the manager started this program and returns 0
    // after it; otherwise returns an error number at once.
    virtual int startDispatcher(const std::function<void()>& serviceMain) = 0;
    // Stop and other controls arrive at handler, on a thread of their own.
    virtual int registerControlHandler(std::function<void(std::uint32_t control)> handler) = 0;
    virtual int setStatus(const ServiceStatus& status) = 0;

    virtual std::string errorText(int error) const = 0;
};

// The machine's own service manager.
std::unique_ptr<ServiceManager> makeSystemServiceManager();

}  // namespace qv::platform
