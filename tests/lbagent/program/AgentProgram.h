#pragma once
// qvalbservice as a program for a test: the Linux program by default, or the
// program named by QV_AGENT_COMMAND (words separated by blanks, for example
// "wine build-windows/lbagent/qvalbservice.exe"). Its registry, unit, syslog
// and journal are the test's own; -install stores what the test asks for,
// and -remove at the end takes the service away again (on Windows with its
// key). Requests go over TCP to 127.0.0.x, one per connection.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace qv::test {

inline std::vector<std::string> agentCommand() {
    const char* command = std::getenv("QV_AGENT_COMMAND");
    if (!command || !*command) return {QV_AGENT};
    std::vector<std::string> words;
    std::istringstream in(command);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

inline std::vector<std::string> withArguments(std::vector<std::string> command,
                                              std::initializer_list<std::string> more) {
    command.insert(command.end(), more);
    return command;
}

// Sends request from source to the agent's port and reads the reply to the
// agent's close (10 s at most); an empty reply is a connection closed unanswered.
inline std::string exchange(int port, const std::string& request, const char* source = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string reply;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

// Console text with the line ends of either system as "\n".
inline std::string consoleText(const std::string& path) {
    std::string text = readFile(path);
    std::erase(text, '\r');
    return text;
}

class AgentProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // The Linux program keeps its registry and unit here; a Windows program has its own.
        ::setenv("QUORVANE_REGISTRY", (dir / "registry").c_str(), 1);
        ::setenv("QUORVANE_UNIT_DIR", dir.path().c_str(), 1);
        ::setenv("QUORVANE_SYSLOG", (dir / "no-syslog").c_str(), 1);
        ::setenv("QUORVANE_JOURNAL_SOCKET", (dir / "no-journal").c_str(), 1);
    }
    void TearDown() override {
        if (agent > 0) stopAgent();
        if (installed) {
            const std::string output = runToEnd({"-remove"});
            EXPECT_NE(output.find("Quorvane Load Balancing Service removed."), std::string::npos) << output;
        }
        for (const char* name :
             {"QUORVANE_REGISTRY", "QUORVANE_UNIT_DIR", "QUORVANE_SYSLOG", "QUORVANE_JOURNAL_SOCKET"})
            ::unsetenv(name);
    }
    // Runs the program to its end (killed after 60 s); its console output.
    std::string runToEnd(const std::vector<std::string>& arguments) {
        std::vector<std::string> command = agentCommand();
        command.insert(command.end(), arguments.begin(), arguments.end());
        const pid_t pid = spawnToFiles(command, dir / "run.out", dir / "run.err");
        EXPECT_TRUE(pid > 0 && waitUntil(pid, Clock::now() + std::chrono::seconds(60)).has_value());
        return consoleText(dir / "run.out") + consoleText(dir / "run.err");
    }
    // Runs -install with more arguments; whether it says so.
    bool install(std::initializer_list<std::string> more) {
        const std::string output = runToEnd(withArguments({"-install"}, more));
        installed = true;
        EXPECT_NE(output.find("Quorvane Load Balancing Service installed."), std::string::npos) << output;
        return output.find("Quorvane Load Balancing Service installed.") != std::string::npos;
    }
    // Starts -debug, run by the words of prefix when there are any.
    void startAgent(std::vector<std::string> prefix = {}) {
        for (std::string& word : withArguments(agentCommand(), {"-debug"})) prefix.push_back(std::move(word));
        agent = spawnToFiles(prefix, dir / "agent.out", dir / "agent.err");
        ASSERT_GT(agent, 0);
    }
    // Whether the agent answers on port within a minute: it measures its speed figure first.
    bool answers(int port) {
        return eventually([&] { return !exchange(port, "<qvalbreq type=\"get\"></qvalbreq>").empty(); },
                          Clock::now() + std::chrono::seconds(60));
    }
    // Ctrl+C (Wine hands SIGINT to the console control handler); the exit status.
    std::optional<int> stopAgent() {
        ::kill(agent, SIGINT);
        const auto status = waitUntil(agent, Clock::now() + std::chrono::seconds(30));
        agent = -1;
        return status;
    }

    TempDir dir;
    bool installed = false;
    pid_t agent = -1;
};

}  // namespace qv::test
