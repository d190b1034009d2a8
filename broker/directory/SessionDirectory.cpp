/*
 * Rebuilds the directory from scratch in each round, in three stages. The answers, or earlier ones
 * still within the grace period, become the known sessions of each server; these give one best
 * placement per user; the placements give the map. Only known_ and the record of refused names
 * carry over from one round to the next.
 */
#include "broker/directory/SessionDirectory.h"

#include <tuple>

#include "broker/names/UserName.h"
#include "support/trace/TraceLog.h"

namespace qv::broker {

namespace {

// Whether a is the better session for its user: disconnected first, then the newest.
bool better(const SessionDirectory::Placement& a, const SessionDirectory::Placement& b) {
    // A disconnected session since 100 beats a connected one since 900. Equal sessions give false,
    // so the one placed first stays.
    return std::make_tuple(!a.connected, a.since) > std::make_tuple(!b.connected, b.since);
}

}  // namespace

std::vector<SessionDirectory::Session> SessionDirectory::keysOf(const std::vector<UserSession>& answer,
                                                                const std::string& server) {
    std::vector<Session> sessions;
    sessions.reserve(answer.size());
    for (const UserSession& session : answer) {
        if (auto key = mapKeyOf(session.user)) {
            sessions.push_back({std::move(*key), session.connected, session.since});
            continue;
        }
        // Clearing bounds the memory; names refused before are then traced once more.
        if (refused_.size() >= maxRefusedNames) refused_.clear();
        // A name is kept by its start: a reply may hold names as long as itself.
        if (refused_.insert(session.user.substr(0, 2 * maxUserNameLength)).second)
            traceAt(Warning, "User name \"%s\" on %s cannot be a key of the map: left out", session.user, server);
    }
    return sessions;
}

void SessionDirectory::update(const std::vector<ServerRound>& round, Clock::time_point now) {
    // Filled only from this round's servers, so one that is no longer listed drops out when this
    // replaces known_.
    std::map<std::string, Known> known;
    views_.clear();
    for (const ServerRound& entry : round) {
        const std::string& name = entry.server.name;
        ServerView view{.server = entry.server};
        if (entry.answer) {
            // An answer without sessions is still an answer: it replaces the earlier list with an
            // empty one.
            known[name] = Known{keysOf(*entry.answer, name), now};
            view.answered = true;
        } else if (const auto before = known_.find(name);
                   before != known_.end() && now - before->second.answeredAt < grace_) {
            // The old answeredAt moves along, so silence does not extend the grace: with 300
            // seconds, an answer at 0 still counts at 299 and is gone at 300.
            known[name] = std::move(before->second);
            view.kept = true;
        }
        if (const auto held = known.find(name); held != known.end())
            for (const Session& session : held->second.sessions)
                ++(session.connected ? view.connected : view.disconnected);
        views_.push_back(std::move(view));
    }
    known_ = std::move(known);

    placements_.clear();
    for (const ServerView& view : views_) {
        const auto held = known_.find(view.server.name);
        // A server in maintenance stays in known_, so its users can return to the map without a
        // new answer while the grace lasts.
        if (view.server.inMaintenance() || held == known_.end()) continue;
        for (const Session& session : held->second.sessions) {
            const Placement candidate{view.server.name, session.connected, session.since};
            auto [at, inserted] = placements_.try_emplace(session.key, candidate);
            // Views are walked in the round's order, so a later server needs a strictly better
            // session to take the user.
            if (!inserted && better(candidate, at->second)) at->second = candidate;
        }
    }
    map_.clear();
    // Both maps sort by key, so each entry belongs at the end and the hint spares the search.
    for (const auto& [key, placement] : placements_) map_.emplace_hint(map_.end(), key, placement.server);
}

}  // namespace qv::broker
