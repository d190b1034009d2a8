#pragma once
// The Windows service control manager: an own-process service that starts
// automatically under LocalSystem, its dispatcher, control handler and status
// reports. Errors are Win32 error numbers.

#include <windows.h>

#include "lbagent/platform/ServiceManager.h"

namespace qv::platform::win32 {

class ScmServiceManager final : public ServiceManager {
public:
    ScmServiceManager() = default;
    ~ScmServiceManager() override;
    ScmServiceManager(const ScmServiceManager&) = delete;
    ScmServiceManager& operator=(const ScmServiceManager&) = delete;

    int openManager() override;
    int createService(const ServiceDefinition& service) override;
    int openService(const std::string& name) override;
    bool stopService(const std::string& name) override;
    std::optional<std::uint32_t> queryState(const std::string& name) override;
    int deleteService(const std::string& name) override;
    int startDispatcher(const std::function<void()>& serviceMain) override;
    int registerControlHandler(std::function<void(std::uint32_t control)> handler) override;
    int setStatus(const ServiceStatus& status) override;
    std::string errorText(int error) const override;

    // The command line the manager starts the service with: the program's
    // path in quotes, so that a path with blanks cannot name another program.
    static std::wstring commandLine(const std::string& programPath);

private:
    void closeService();

    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
    SERVICE_STATUS_HANDLE statusHandle_ = nullptr;
};

}  // namespace qv::platform::win32
