#pragma once
// The frame of the load-balancing service: the command line (install, remove,
// debug, or run under the service manager), installation and removal, the
// service main function, the stop control and the status reports.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lbagent/platform/ServiceManager.h"
#include "lbagent/service/AgentServiceInterface.h"
#include "support/platform/EventLog.h"
#include "support/platform/Registry.h"

namespace qv {

class CServiceModule {
public:
    using Console = std::function<void(const std::string& text)>;
    using Sleep = std::function<void(unsigned milliseconds)>;

    CServiceModule(platform::ServiceManager& manager, platform::EventLog& eventLog, platform::Registry& registry,
                   Console console, Sleep sleep);
    virtual ~CServiceModule() = default;

    void setService(IAgentService* service) { service_ = service; }
    virtual void run(const std::vector<std::string>& arguments);
    virtual void stop();

    // The program entry after start-up: arguments as main has them, the program first.
    int main(const std::vector<std::string>& arguments);

    void install(const std::vector<std::string>& arguments);
    void remove();
    // False when the run could not serve; its reason is printed.
    bool debug(const std::vector<std::string>& arguments);
    bool setStatus(std::uint32_t state, std::uint32_t exitCode, std::uint32_t waitHint);
    void logEvent(platform::EventType type, std::uint32_t eventId, const std::string& text);
    // "<message> (0x<code>)" of the last error, empty when it would not fit in size characters.
    std::string getLastErrorText(std::size_t size) const;

    void serviceMain(const std::vector<std::string>& arguments);
    void controlHandler(std::uint32_t control);
    bool consoleHandler(std::uint32_t type);

    bool isDebug() const { return debug_; }
    const platform::ServiceStatus& status() const { return status_; }

private:
    static constexpr std::size_t errorTextSize = 256;
    // The exit code of a run that could not serve (ERROR_SERVICE_SPECIFIC_ERROR).
    static constexpr std::uint32_t serviceSpecificError = 1066;

    void print(const std::string& text) const { console_(text); }
    void printUsage() const;

    platform::ServiceManager& manager_;
    platform::EventLog& eventLog_;
    platform::Registry& registry_;
    Console console_;
    Sleep sleep_;
    bool debug_ = false;
    std::uint32_t exitCode_ = 0;
    platform::ServiceStatus status_;
    std::uint32_t checkPoint_ = 1;
    std::mutex statusMutex_;  // the control handler reports from its own thread
    int lastError_ = 0;
    IAgentService* service_ = nullptr;
};

}  // namespace qv
