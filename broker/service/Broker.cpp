/*
 * Runs the rounds as a chain of callbacks on the loop: beginRound, serversKnown, agentsAnswered,
 * publish, endRound, with shortcuts to endRound when there is nothing to ask or publish. Each path
 * through a round has to reach endRound once, since that is where the timer for the next one is
 * armed. The members carry state between rounds: the last server list, HAProxy's error and retry
 * time, and the maps last written and published. Handlers capture this, so the Broker must outlive
 * their calls.
 */
#include "broker/service/Broker.h"

#include <algorithm>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <memory>

#include "broker/agents/SessionsQuery.h"
#include "support/trace/TraceLog.h"

namespace qv::broker {

namespace {

constexpr std::chrono::milliseconds maxBackoff{60'000};

}  // namespace

Broker::Broker(asio::io_context& loop, const BrokerSettings& settings, Mode mode)
    : loop_(loop),
      settings_(settings),
      mode_(mode),
      haproxy_(loop, settings.haproxySocket, settings.deadline),
      mapFile_(settings.mapPath),
      directory_(settings.grace),
      timer_(loop) {}

void Broker::start(std::function<void()> roundDone) {
    roundDone_ = std::move(roundDone);
    beginRound();
}

void Broker::beginRound() {
    roundStart_ = Clock::now();
    // During the pause after a failure the round goes on with the servers listed last. The retry
    // time starts at the clock's epoch, so the first round does ask.
    if (roundStart_ < haproxyRetry_) return serversKnown();
    haproxy_.showServersState(settings_.backend, [this](HaproxyRuntime::Servers servers) {
        if (!servers) {
            haproxyFailed(servers.error());
        } else {
            if (haproxyError_) traceAt(Warning, "HAProxy answers again at %s", settings_.haproxySocket);
            haproxyError_.reset();
            haproxyFailures_ = 0;
            servers_ = std::move(*servers);
        }
        serversKnown();
    });
}

void Broker::haproxyFailed(const std::string& error) {
    // haproxyError_ is still empty only at the first failure of a series, so an outage is traced
    // once and not in each round.
    if (!haproxyError_)
        traceAt(Warning, "HAProxy at %s: %s; asking again with a growing pause", settings_.haproxySocket, error);
    haproxyError_ = error;
    // The map HAProxy holds is unknown until it answers again.
    published_.reset();
    // With an interval of 2 s, failures in a row give pauses of 2, 4, 8, 16, 32 and then 60 s,
    // because 64 s exceeds maxBackoff. The shift stops at 6, so a long outage cannot overflow it.
    const auto backoff =
        std::min<std::chrono::milliseconds>(settings_.interval * (1u << std::min(haproxyFailures_, 6u)), maxBackoff);
    ++haproxyFailures_;
    haproxyRetry_ = Clock::now() + backoff;
}

void Broker::serversKnown() {
    // Ending here also leaves the map file as it stands, where going on would write an empty map
    // over it.
    if (!servers_) return endRound();  // nothing to ask until HAProxy has named the servers once
    auto round = std::make_shared<std::vector<SessionDirectory::ServerRound>>();
    for (const HaproxyServer& server : *servers_) round->push_back({server, std::nullopt});
    agentErrors_.clear();
    // Counts down once per server, whether asked or not; the call that brings it to zero passes
    // the round on.
    auto pending = std::make_shared<std::size_t>(round->size());
    auto answered = [this, round, pending] {
        if (--*pending == 0) agentsAnswered(std::move(*round));
    };
    for (std::size_t i = 0; i < round->size(); ++i) {
        const HaproxyServer& server = (*round)[i].server;
        std::error_code error;
        const auto address = asio::ip::make_address(server.address, error);
        if (server.inMaintenance() || error) {
            agentErrors_[server.name] = server.inMaintenance() ? "not asked: in maintenance"
                                                               : "not asked: no address \"" + server.address + "\"";
            asio::post(loop_, answered);  // after every query has started, so that the round cannot end early
            continue;
        }
        askSessions(loop_, asio::ip::tcp::endpoint(address, settings_.agentPort), settings_.deadline,
                    [this, round, i, answered](SessionsAnswer answer) {
                        if (answer)
                            (*round)[i].answer = std::move(*answer);
                        else
                            agentErrors_[(*round)[i].server.name] = answer.error();
                        answered();
                    });
    }
    // An empty list has no handler to count down, so the round is passed on here. With servers
    // present, round must still be full at this point: the last handler moves the vector out, so
    // none may run before the loop above is done.
    if (round->empty()) agentsAnswered({});
}

void Broker::agentsAnswered(std::vector<SessionDirectory::ServerRound> round) {
    directory_.update(round, Clock::now());
    if (settings_.verbose)
        for (const auto& view : directory_.servers()) {
            const auto error = agentErrors_.find(view.server.name);
            trace("%s: %s, %lu connected, %lu disconnected%s", view.server.name,
                  error == agentErrors_.end() ? std::string("answered") : error->second, view.connected,
                  view.disconnected, view.kept ? std::string(" (kept from an earlier answer)") : std::string());
        }
    if (mode_ == Mode::Observe) return endRound();
    publish();
}

void Broker::publish() {
    const auto& map = directory_.map();
    // written_ changes only after a successful write, so a failed write is tried again next round
    // even when the map is the same.
    if (!written_ || *written_ != map) {
        if (const std::error_code error = mapFile_.write(map)) {
            if (!fileError_)
                traceAt(Error, "Map file %s cannot be written: %s", mapFile_.path().string(), error.message());
            fileError_ = error.message();
        } else {
            if (fileError_) traceAt(Warning, "Map file %s written again", mapFile_.path().string());
            fileError_.reset();
            written_ = map;
        }
    }
    // The file is written before this test, so it stays current while HAProxy is failing.
    if (haproxyError_ || mapPublished()) return endRound();
    haproxy_.replaceMap(settings_.mapPath, map, [this, map](std::string error) {
        if (error.empty()) {
            // The lambda's own copy of the map is recorded, which is exactly what was sent.
            published_ = map;
            trace("Map of %lu users in force", map.size());
        } else {
            haproxyFailed(error);
        }
        endRound();
    });
}

void Broker::endRound() {
    if (roundDone_) roundDone_();
    if (mode_ == Mode::Observe) return;
    // Measured from the start of the round: one that took 0.3 s of a 2 s interval leaves 1.7 s to
    // wait, and one that outlasted the interval is followed at once.
    timer_.expires_at(roundStart_ + settings_.interval);
    timer_.async_wait([this](const std::error_code& error) {
        if (!error) beginRound();
    });
}

}  // namespace qv::broker
