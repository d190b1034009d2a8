#pragma once
// HAProxy as the broker knows it: its runtime API on the admin socket (a
// unix stream socket; the broker reaches it through the socket's group).
// Each command goes on a connection of its own and is answered whole.
//   - `show servers state BACKEND`: the backend's servers;
//   - a map replaced in one transaction: `prepare map` gives a new, empty
//     version; `add map @VERSION` fills it in payloads of at most
//     maxPayload bytes (HAProxy reads a command and its payload into one
//     buffer of its own, tune.bufsize, 16 kB by default); `commit map`
//     makes it the map in force at once, so HAProxy never sees half a map.

#include <asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "broker/haproxy/ServerState.h"
#include "support/error/Expected.h"

namespace qv::broker {

class HaproxyRuntime {
public:
    static constexpr std::size_t maxAnswer = 4 << 20;
    static constexpr std::size_t maxPayload = 8192;
    static constexpr std::size_t maxServers = 1024;

    using Servers = Expected<std::vector<HaproxyServer>, std::string>;
    // The error, empty on success.
    using Done = std::function<void(std::string)>;

    HaproxyRuntime(asio::io_context& loop, std::string socketPath, std::chrono::milliseconds deadline);

    void showServersState(const std::string& backend, std::function<void(Servers)> done);
    // Makes map (user -> server) the whole content of HAProxy's map mapPath.
    void replaceMap(const std::string& mapPath, const std::map<std::string, std::string>& map, Done done);

    // The commands of replaceMap after `prepare map` gave version: the `add
    // map` commands with their payloads, then the `commit map`.
    static std::vector<std::string> mapCommands(const std::string& mapPath, const std::string& version,
                                                const std::map<std::string, std::string>& map);

private:
    void command(std::string text, std::function<void(Expected<std::string, std::string>)> done);
    void runCommands(std::shared_ptr<std::vector<std::string>> commands, std::size_t next, Done done);

    asio::io_context& loop_;
    std::string socketPath_;
    std::chrono::milliseconds deadline_;
};

}  // namespace qv::broker
