#pragma once
// What the service module runs: a service object with a run that returns when
// the service has stopped, and a stop that may come from another thread.

#include <string>
#include <vector>

namespace qv {

class IAgentService {
public:
    virtual ~IAgentService() = default;
    virtual void run(const std::vector<std::string>& arguments) = 0;
    virtual void stop() = 0;
};

}  // namespace qv
