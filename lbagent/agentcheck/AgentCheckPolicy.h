#pragma once
// The line a load balancer's agent check reads (HAProxy's agent-check): a
// weight in percent and a state word, "75% ready\n". The weight is the
// smallest of the free processor capacity, the available physical memory as
// a share of the installed memory and, when a session cap is set, the free
// session slots as a share of the cap; a figure that is not there is left out,
// and the result is kept within 1 to 100. The state is "maint" or "drain"
// when the administrator asks for it, "drain" when the sessions have reached
// the cap, "ready" otherwise.

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The figures as a get request reports them; none where the agent has none.
struct AgentCheckFigures {
    std::optional<int> cpuFree;    // "cpu": percent
    std::optional<int> physAvail;  // "pmem": MB
    int physTotal = 0;             // "pmax": MB
    std::optional<int> sessions;   // "rdp"
};

enum class AgentState { Ready, Drain, Maint };

class AgentCheckPolicy {
public:
    static constexpr int minWeight = 1;
    static constexpr int maxWeight = 100;

    // maxSessions: sessions at which the server drains; 0 sets no cap.
    explicit AgentCheckPolicy(int maxSessions) : maxSessions_(maxSessions) {}

    int weight(const AgentCheckFigures& figures) const;
    // requested: the state the administrator set.
    AgentState state(const AgentCheckFigures& figures, AgentState requested) const;
    // The whole line, ending in "\n".
    std::string reply(const AgentCheckFigures& figures, AgentState requested) const;

    // The administrator's state from its setting: "maint" or "drain" in any
    // letter case, blanks around it allowed; any other text is Ready.
    static AgentState parseState(std::string_view text);

    int maxSessions() const { return maxSessions_; }

private:
    int maxSessions_;
};

}  // namespace qv
