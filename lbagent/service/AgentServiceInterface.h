#pragma once
// What the service module runs: a service object with a run that returns when
// the service has stopped, and a stop that may come from another thread. A
// run that could not serve at all says why, so that the program ends with a
// failure and its service manager may start it again.

#include <optional>
#include <string>
#include <vector>

namespace qv {

class IAgentService {
public:
    virtual ~IAgentService() = default;
    virtual void run(const std::vector<std::string>& arguments) = 0;
    virtual void stop() = 0;
    // Why the last run could not serve; nothing when it could.
    virtual std::optional<std::string> failure() const { return std::nullopt; }
};

}  // namespace qv
