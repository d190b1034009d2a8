/*
 * Speaks HAProxy's runtime API: each command goes out through Exchange, and its answer comes back
 * to a handler on the loop. Listing the servers takes one command. Replacing a map takes a chain:
 * prepare map yields a version number, mapCommands builds the remaining commands around it, and
 * runCommands sends them one after another. An error ends the chain at once and reaches done as
 * text, so the commit goes out only after every add has succeeded. The handlers of the chain hold
 * a bare this, so the object has to outlive their calls.
 */
#include "broker/haproxy/HaproxyRuntime.h"

#include <asio/local/stream_protocol.hpp>
#include <memory>

#include "broker/net/Exchange.h"
#include "support/format/Format.h"

namespace qv::broker {

namespace {

constexpr std::string_view newVersion = "New version created: ";

// The first line of an answer, for a message.
std::string firstLine(const std::string& answer) {
    // Without a newline find gives npos, and the cap of 200 bytes still bounds the message.
    return answer.substr(0, std::min<std::size_t>(answer.find('\n'), 200));
}

}  // namespace

HaproxyRuntime::HaproxyRuntime(asio::io_context& loop, std::string socketPath, std::chrono::milliseconds deadline)
    : loop_(loop), socketPath_(std::move(socketPath)), deadline_(deadline) {}

void HaproxyRuntime::command(std::string text, std::function<void(Expected<std::string, std::string>)> done) {
    Exchange<asio::local::stream_protocol>::start(loop_, asio::local::stream_protocol::endpoint(socketPath_),
                                                  std::move(text), maxAnswer, deadline_, std::move(done));
}

void HaproxyRuntime::showServersState(const std::string& backend, std::function<void(Servers)> done) {
    command("show servers state " + backend + "\n",
            [backend, done = std::move(done)](Expected<std::string, std::string> answer) {
                if (!answer) return done(Unexpected(answer.error()));
                done(parseServersState(*answer, backend, maxServers));
            });
}

std::vector<std::string> HaproxyRuntime::mapCommands(const std::string& mapPath, const std::string& version,
                                                     const std::map<std::string, std::string>& map) {
    std::vector<std::string> commands;
    const std::string add = "add map @" + version + " " + mapPath + " <<\n";
    std::string payload;
    for (const auto& [user, server] : map) {
        std::string line = user + ' ' + server + '\n';
        // With 8190 bytes gathered, a line of 12 would make 8202, over maxPayload, so the gathered
        // lines leave first. The test for an empty payload lets a single longer line travel alone
        // rather than after a command without entries.
        if (!payload.empty() && payload.size() + line.size() > maxPayload) {
            // The extra newline makes the empty line that ends a payload in HAProxy's command
            // syntax.
            commands.push_back(add + payload + "\n");
            payload.clear();
        }
        payload += line;
    }
    if (!payload.empty()) commands.push_back(add + payload + "\n");
    // An empty map yields this command alone, which puts the empty prepared version in force.
    commands.push_back("commit map @" + version + " " + mapPath + "\n");
    return commands;
}

void HaproxyRuntime::replaceMap(const std::string& mapPath, const std::map<std::string, std::string>& map, Done done) {
    command("prepare map " + mapPath + "\n", [this, mapPath, map, done = std::move(done)](
                                                 Expected<std::string, std::string> answer) mutable {
        if (!answer) return done(answer.error());
        if (!answer->starts_with(newVersion)) return done(format("HAProxy said \"%s\"", firstLine(*answer)));
        const std::string version = firstLine(*answer).substr(newVersion.size());
        // The version becomes part of the commands that follow, so anything but digits stops the
        // replacement here.
        if (version.empty() || version.find_first_not_of("0123456789") != std::string::npos)
            return done(format("HAProxy said \"%s\"", firstLine(*answer)));
        runCommands(std::make_shared<std::vector<std::string>>(mapCommands(mapPath, version, map)), 0, std::move(done));
    });
}

void HaproxyRuntime::runCommands(std::shared_ptr<std::vector<std::string>> commands, std::size_t next, Done done) {
    if (next == commands->size()) return done({});
    std::string text = (*commands)[next];
    command(std::move(text), [this, commands, next, done = std::move(done)](Expected<std::string, std::string> answer) {
        if (!answer) return done(answer.error());
        // Both commands answer with an empty line when they succeed.
        if (answer->find_first_not_of('\n') != std::string::npos)
            return done(format("HAProxy said \"%s\"", firstLine(*answer)));
        runCommands(commands, next + 1, done);
    });
}

}  // namespace qv::broker
