#pragma once
// The broker's directory: which server holds each user's session, from the
// agents' answers of each round, and so which server HAProxy's map names for
// each user.
//
// - Names are map keys (mapKeyOf); a name that cannot be one is left out and
//   traced once (level 2).
// - A user with sessions on several servers goes to a disconnected one before
//   a connected one, and among those to the newest (the latest "since"); equal
//   ones go to the server HAProxy lists first.
// - A server whose agent gives no usable answer keeps the sessions of its last
//   answer for the grace period after it, then loses them.
// - A server HAProxy holds in maintenance is left out of the map; one HAProxy
//   no longer lists is forgotten.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "broker/haproxy/ServerState.h"
#include "lbagent/sessions/UserSession.h"

namespace qv::broker {

class SessionDirectory {
public:
    using Clock = std::chrono::steady_clock;

    // One server in one round: HAProxy's view of it and its agent's answer
    // (nothing: not asked, no answer, or one that could not be read).
    struct ServerRound {
        HaproxyServer server;
        std::optional<std::vector<UserSession>> answer;
    };

    // Where a user's chosen session is.
    struct Placement {
        std::string server;
        bool connected = false;
        std::int64_t since = 0;

        friend bool operator==(const Placement&, const Placement&) = default;
    };

    // What the directory holds of a server after a round.
    struct ServerView {
        HaproxyServer server;
        bool answered = false;  // this round
        bool kept = false;      // sessions of an earlier answer, within the grace period
        std::size_t connected = 0;
        std::size_t disconnected = 0;
    };

    explicit SessionDirectory(std::chrono::seconds grace) : grace_(grace) {}

    // Takes one round, every server HAProxy lists now, at time now.
    void update(const std::vector<ServerRound>& round, Clock::time_point now);

    // User key -> server name: what HAProxy's map should hold now.
    const std::map<std::string, std::string>& map() const { return map_; }
    const std::map<std::string, Placement>& placements() const { return placements_; }
    const std::vector<ServerView>& servers() const { return views_; }

private:
    struct Session {
        std::string key;
        bool connected;
        std::int64_t since;
    };
    struct Known {
        std::vector<Session> sessions;
        Clock::time_point answeredAt;
    };
    // Names traced as refused at most; beyond it the record starts again.
    static constexpr std::size_t maxRefusedNames = 4096;

    std::vector<Session> keysOf(const std::vector<UserSession>& answer, const std::string& server);

    std::chrono::seconds grace_;
    std::map<std::string, Known> known_;  // by server name
    std::set<std::string> refused_;
    std::map<std::string, std::string> map_;
    std::map<std::string, Placement> placements_;
    std::vector<ServerView> views_;
};

}  // namespace qv::broker
