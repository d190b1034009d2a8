#pragma once
// A program run by a test: started without a shell, with extra environment
// variables, its standard output captured; killed and reaped at the end of
// the test if it is still running.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::test {

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // environment: "NAME=VALUE" entries added to (or replacing) the test's own.
    ChildProcess(std::vector<std::string> arguments, const std::vector<std::string>& environment = {}) {
        std::vector<std::string> variables = environment;
        for (char** e = environ; *e; ++e) {
            const char* equals = std::strchr(*e, '=');
            const std::string name(*e, equals ? static_cast<std::size_t>(equals - *e) : std::strlen(*e));
            bool replaced = false;
            for (const std::string& v : environment) replaced = replaced || v.compare(0, name.size() + 1, name + "=") == 0;
            if (!replaced) variables.emplace_back(*e);
        }
        std::vector<char*> argv, envp;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& v : variables) envp.push_back(v.data());
        envp.push_back(nullptr);

        int out[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (::pipe2(out, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (out[1] >= 0) ::close(out[1]);
        output_ = out[0];
    }
    ~ChildProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) ::close(output_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    void signal(int number) const {
        if (pid_ > 0 && !status_) ::kill(pid_, number);
    }

    // The wait status, or nullopt when the program was still running at the
    // deadline (it is then killed).
    std::optional<int> wait(Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        while (pid_ > 0 && !status_ && Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                break;
            }
            if (!readAvailable(10)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!status_ && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            status_ = -1;
            return std::nullopt;
        }
        while (readAvailable(0)) {
        }
        return status_;
    }

    // Reads the output until it holds text or the time is up.
    bool waitForOutput(const std::string& text, Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        while (output().find(text) == std::string::npos) {
            if (Clock::now() >= deadline) return false;
            if (!readAvailable(20)) return output().find(text) != std::string::npos;  // the output has ended
        }
        return true;
    }

    const std::string& output() const { return captured_; }

private:
    // Reads what the pipe holds, waiting up to waitMs for it; false at its end.
    bool readAvailable(int waitMs) {
        if (output_ < 0) return false;
        pollfd p{output_, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return true;
        char buffer[4096];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n <= 0) return false;
        captured_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    std::optional<int> status_;
    std::string captured_;
};

}  // namespace qv::test
