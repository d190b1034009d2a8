/*
 * Installs, removes, stops and queries a systemd unit, and lets the agent run as one. Unit files
 * are written to and deleted from unitDirectory_, and systemctl is run only when that is systemd's
 * own directory; elsewhere only the files change, with no state to query and no stop. The class's
 * int methods give 0 or an errno value, which errorText turns into words. When the agent runs as
 * the unit, startDispatcher and setStatus both depend on NOTIFY_SOCKET, and stop signals reach the
 * registered handler as a stop control.
 */
#include "lbagent/platform/linux/SystemdServiceManager.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "lbagent/platform/linux/StopSignals.h"
#include "support/format/Format.h"
#include "support/platform/linux/FdIo.h"
#include "support/platform/linux/FileRegistry.h"
#include "support/platform/linux/UniqueFd.h"

extern char** environ;

namespace qv::platform::linux_ {

namespace {

std::string replaceAll(std::string text, const std::string& field, const std::string& value) {
    // The search goes on after the inserted value, so a value that itself contains the field is
    // not replaced again and cannot make the loop endless.
    for (std::size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + value.size()))
        text.replace(at, field.size(), value);
    return text;
}

// Runs a program of the system with the arguments, without a shell; its exit status, or -1.
int runTool(const char* program, std::vector<std::string> arguments, std::string* output = nullptr) {
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    // argv points into the strings, so the vector must have its final size first: growing it later
    // could move them and leave the pointers dangling.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    UniqueFd readEnd;
    UniqueFd writeEnd;
    if (output) {
        int pipeFds[2];
        // Both ends close on exec; the dup2 below gives the tool a stdout without that flag, so it
        // keeps no other copy of the pipe.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
        readEnd.reset(pipeFds[0]);
        writeEnd.reset(pipeFds[1]);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    // The tool reads end of file at once and cannot wait on the agent's own input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.reset();  // the child's copy is the only writer: reading ends when it exits
    if (spawned != 0) return -1;
    // The output is read before waitpid: a tool that fills the pipe blocks until someone reads, so
    // waiting for its exit first could hang both.
    if (output) readAll(readEnd.get(), *output);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A tool ended by a signal has no exit status and counts as -1, like one that could not be
    // started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int systemctl(std::vector<std::string> arguments, std::string* output = nullptr) {
    return runTool("systemctl", std::move(arguments), output);
}

std::string unitName(const std::string& name) { return name + ".service"; }

}  // namespace

SystemdServiceManager::SystemdServiceManager() {
    // An empty variable counts as unset. managesSystemUnits compares the text, so another spelling
    // of the default, such as one with a trailing slash, still means files only.
    const char* directory = std::getenv("QUORVANE_UNIT_DIR");
    unitDirectory_ = directory && *directory ? directory : defaultUnitDirectory;
}

std::string SystemdServiceManager::quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '%') out += '%';  // not a unit specifier
        if (c == '$') out += '$';  // not a variable
        out += c;
    }
    return out + "\"";
}

std::string SystemdServiceManager::unitText(const ServiceDefinition& service, const std::string& registryDirectory) {
    std::string text = unitTemplate;
    text = replaceAll(text, "{{ExecStart}}", quoted(service.programPath));
    text = replaceAll(text, "{{Environment}}", quoted("QUORVANE_REGISTRY=" + registryDirectory));
    // ReadWritePaths takes a plain path; a path with blanks or quotes cannot be listed there.
    return replaceAll(text, "{{RegistryDirectory}}", registryDirectory);
}

std::string SystemdServiceManager::unitPath(const std::string& name) const {
    return unitDirectory_ + "/" + unitName(name);
}

// Adding or deleting an entry takes write and search permission on the directory, so a caller
// without them gets the error before any unit is touched.
int SystemdServiceManager::openManager() { return ::access(unitDirectory_.c_str(), W_OK | X_OK) == 0 ? 0 : errno; }

int SystemdServiceManager::createService(const ServiceDefinition& service) {
    const std::string text = unitText(service, FileRegistry::directoryFromEnvironment());
    const std::string path = unitPath(service.name);
    // O_EXCL makes an existing unit fail with EEXIST; that return comes before the unlink below,
    // so a file this call did not create is not deleted.
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file) return errno;
    int error = writeAll(file.get(), text) ? 0 : errno;
    // Closing can report a write that failed late. The first error is the one kept, and it is
    // saved before unlink can change errno.
    if (!file.close() && error == 0) error = errno;
    if (error != 0) {
        ::unlink(path.c_str());
        return error;
    }
    if (managesSystemUnits()) {
        // The unit's User=; the same line as the package's sysusers.d file.
        runTool("systemd-sysusers", {"--inline", serviceUserLine});
        systemctl({"daemon-reload"});
        systemctl({"enable", unitName(service.name)});
    }
    return 0;
}

int SystemdServiceManager::openService(const std::string& name) {
    return ::access(unitPath(name).c_str(), F_OK) == 0 ? 0 : errno;
}

bool SystemdServiceManager::stopService(const std::string& name) {
    if (!managesSystemUnits()) return false;
    const auto state = queryState(name);
    if (!state || *state == service::Stopped) return false;  // not running: the stop is refused
    // With --no-block, true means the stop job was queued, not that the service has ended;
    // queryState shows the progress.
    return systemctl({"stop", "--no-block", unitName(name)}) == 0;
}

std::optional<std::uint32_t> SystemdServiceManager::queryState(const std::string& name) {
    if (!managesSystemUnits()) return std::nullopt;
    std::string output;
    if (systemctl({"show", "--property=ActiveState", "--value", unitName(name)}, &output) != 0) return std::nullopt;
    // Prefixes are compared because the output ends with a newline. "activating" does not start
    // with "active", and "inactive" and "failed" fall through to Stopped.
    if (output.starts_with("active") || output.starts_with("reloading")) return service::Running;
    if (output.starts_with("activating")) return service::StartPending;
    if (output.starts_with("deactivating")) return service::StopPending;
    return service::Stopped;
}

int SystemdServiceManager::deleteService(const std::string& name) {
    // The unit is disabled while its file is still there for systemctl to find; the reload after
    // the unlink makes systemd notice that it is gone.
    if (managesSystemUnits()) systemctl({"disable", unitName(name)});
    if (::unlink(unitPath(name).c_str()) != 0) return errno;
    if (managesSystemUnits()) systemctl({"daemon-reload"});
    return 0;
}

int SystemdServiceManager::startDispatcher(const std::function<void()>& serviceMain) {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (!socket || !*socket) return ENOTSUP;  // not started by systemd
    // Runs on the calling thread, so 0 comes back only after serviceMain has returned.
    serviceMain();
    return 0;
}

int SystemdServiceManager::registerControlHandler(std::function<void(std::uint32_t control)> handler) {
    // The signal number is dropped: whichever signal StopSignals passes on, the handler sees
    // ControlStop.
    StopSignals::instance().setHandler([handler = std::move(handler)](int) { handler(service::ControlStop); });
    return 0;
}

std::string SystemdServiceManager::notifyMessage(const ServiceStatus& status) {
    switch (status.currentState) {
        case service::StartPending:
            // waitHint is in milliseconds and systemd wants microseconds: 30000 becomes 30000000.
            return format("STATUS=Start pending (check point %u)\nEXTEND_TIMEOUT_USEC=%u", status.checkPoint,
                          status.waitHint * 1000u);
        // READY=1 is what completes the start of a Type=notify unit; until it arrives systemd
        // keeps the unit activating.
        case service::Running: return "READY=1\nSTATUS=Running";
        case service::StopPending: return format("STOPPING=1\nSTATUS=Stop pending (check point %u)", status.checkPoint);
        case service::Stopped: return format("STATUS=Stopped\nEXIT_STATUS=%u", status.win32ExitCode);
        default: return format("STATUS=State %u", status.currentState);
    }
}

int SystemdServiceManager::setStatus(const ServiceStatus& status) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || !*path) return ENOTSUP;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(path);
    // Keeps room for the terminating zero, which the zeroed address supplies.
    if (length >= sizeof address.sun_path) return ENAMETOOLONG;
    std::memcpy(address.sun_path, path, length);
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // an abstract socket
    const UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket) return errno;
    const std::string message = notifyMessage(status);
    // The size counts just the name's bytes, because in an abstract name trailing zeros would be
    // part of it: "@abc" gives 2 + 4 = 6.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    const ssize_t sent = ::sendto(socket.get(), message.data(), message.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), size);
    return sent < 0 ? errno : 0;
}

std::string SystemdServiceManager::errorText(int error) const { return std::strerror(error); }

}  // namespace qv::platform::linux_

namespace qv::platform {

std::unique_ptr<ServiceManager> makeSystemServiceManager() { return std::make_unique<linux_::SystemdServiceManager>(); }

}  // namespace qv::platform
