#pragma once
// qvalbservice -state drain|ready|maint: the administrator's way to tell the
// balancer what to do with this server, through the value "agentstate" of the
// service's key, which the agent check reads at every answer. drain and maint
// are written as such; ready takes the value out, as a server that was never
// told anything is ready.

#include <functional>
#include <string>
#include <string_view>

#include "support/platform/Registry.h"

namespace qv {

class AgentStateCommand {
public:
    using Print = std::function<void(const std::string&)>;

    // Exit status of run().
    static constexpr int done = 0;
    static constexpr int failed = 1;
    static constexpr int notAState = 2;

    AgentStateCommand(platform::Registry& registry, Print error);

    // The state's word as the agent writes it (lower case); empty for any
    // other word.
    static std::string stateWord(std::string_view word);

    int run(std::string_view word);

private:
    int fail(const std::string& what, platform::RegError error) const;

    platform::Registry& registry_;
    Print error_;
};

}  // namespace qv
