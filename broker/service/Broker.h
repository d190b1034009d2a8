#pragma once
// The broker's rounds on one loop. Each round learns the backend's servers
// from HAProxy, asks every server's agent that HAProxy does not hold in
// maintenance for its sessions, all at once and each within the deadline,
// updates the directory and, when the map changed, writes the map file and
// replaces HAProxy's map in one commit. The next round starts an interval
// after this one started, never while it runs.
//
// When HAProxy's socket is missing or refuses, the rounds go on with the
// servers it listed last and the map file is still written; HAProxy is asked
// again after a backoff that doubles from one interval up to a minute, and
// once it answers it gets the whole map.

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "broker/config/BrokerSettings.h"
#include "broker/directory/MapFile.h"
#include "broker/directory/SessionDirectory.h"
#include "broker/haproxy/HaproxyRuntime.h"

namespace qv::broker {

class Broker {
public:
    // Serve: rounds until the loop stops, publishing the map. Observe: one
    // round that publishes nothing (the status command).
    enum class Mode { Serve, Observe };

    Broker(asio::io_context& loop, const BrokerSettings& settings, Mode mode);

    // Starts the first round now; roundDone is called after each round.
    void start(std::function<void()> roundDone = {});

    const SessionDirectory& directory() const { return directory_; }
    // Why each server's agent gave no usable answer in the last round, by server name.
    const std::map<std::string, std::string>& agentErrors() const { return agentErrors_; }
    // Why HAProxy did not answer the last time it was asked; nothing when it did.
    const std::optional<std::string>& haproxyError() const { return haproxyError_; }
    // Whether HAProxy's map holds the directory's map.
    bool mapPublished() const { return published_.has_value() && *published_ == directory_.map(); }

private:
    using Clock = std::chrono::steady_clock;

    void beginRound();
    void serversKnown();
    void agentsAnswered(std::vector<SessionDirectory::ServerRound> round);
    void publish();
    void endRound();
    void haproxyFailed(const std::string& error);

    asio::io_context& loop_;
    const BrokerSettings settings_;
    const Mode mode_;
    HaproxyRuntime haproxy_;
    MapFile mapFile_;
    SessionDirectory directory_;
    asio::steady_timer timer_;
    std::function<void()> roundDone_;
    Clock::time_point roundStart_{};

    std::optional<std::vector<HaproxyServer>> servers_;  // as HAProxy listed them last
    std::optional<std::string> haproxyError_;
    unsigned haproxyFailures_ = 0;
    Clock::time_point haproxyRetry_{};  // HAProxy is not asked before
    std::map<std::string, std::string> agentErrors_;
    std::optional<std::map<std::string, std::string>> written_;    // the map file's content
    std::optional<std::map<std::string, std::string>> published_;  // HAProxy's map
    std::optional<std::string> fileError_;
};

}  // namespace qv::broker
