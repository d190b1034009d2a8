#pragma once
// The service manager on Linux is systemd. Installing writes a unit file
// (Type=notify) into the unit directory and, when that is systemd's own,
// makes the unit's system user "quorvane" and enables the unit with
// systemctl; removing stops, disables and deletes it. Run by systemd
// (NOTIFY_SOCKET set), the agent reports its status through the notify
// protocol and stops on SIGTERM.
//
//   QUORVANE_UNIT_DIR   the unit directory, default /etc/systemd/system

#include <string>

#include "lbagent/platform/ServiceManager.h"

namespace qv::platform::linux_ {

class SystemdServiceManager final : public ServiceManager {
public:
    static constexpr const char* defaultUnitDirectory = "/etc/systemd/system";
    // The unit file's text with {{ExecStart}}, {{Environment}} and {{RegistryDirectory}}.
    static const char* const unitTemplate;
    // The sysusers.d line of the user the unit runs the agent as.
    static const char* const serviceUserLine;

    SystemdServiceManager();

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

    // The unit file for a service: its program and registry directory filled in.
    static std::string unitText(const ServiceDefinition& service, const std::string& registryDirectory);
    // One argument of ExecStart= or Environment=, quoted for systemd.
    static std::string quoted(const std::string& text);
    // The notify-protocol message of a status report.
    static std::string notifyMessage(const ServiceStatus& status);

private:
    std::string unitPath(const std::string& name) const;
    // systemctl acts only on units in systemd's own directory.
    bool managesSystemUnits() const { return unitDirectory_ == defaultUnitDirectory; }

    std::string unitDirectory_;
};

}  // namespace qv::platform::linux_
