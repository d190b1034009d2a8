#pragma once
// The private world of the tests against a real Samba server: smb-test-env.sh
// starts a Samba server on 127.0.0.1 at a free high port and a D-Bus session
// whose GVfs daemons mount through FUSE, all under a temporary folder, and
// stops every process it started. Starting it points this process's
// DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR at that world.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TempDir.h"

namespace qv::dm::test {

class SmbTestWorld {
public:
    // Why the world cannot be started on this machine, or empty when it can.
    static std::string missingPrerequisite() {
        if (::geteuid() != 0) return "the Samba server of the test must be started as root";
        for (const char* program : {"/usr/sbin/smbd", "/usr/bin/smbpasswd", "/usr/bin/dbus-daemon", "/usr/libexec/gvfsd",
                                    "/usr/libexec/gvfsd-smb", "/usr/libexec/gvfsd-smb-browse", "/usr/libexec/gvfsd-fuse",
                                    "/usr/bin/fusermount3"})
            if (::access(program, X_OK) != 0) return std::string(program) + " is not installed";
        const int fuse = ::open("/dev/fuse", O_RDWR);
        if (fuse < 0) return "FUSE is not available (/dev/fuse cannot be opened)";
        ::close(fuse);
        return {};
    }

    // Starts the server with the user root and this password, and the bus.
    bool start(const std::string& password) {
        port_ = freePort();
        const bool started = run("start", " " + std::to_string(port_) + " '" + password + "'");
        std::ifstream env(dir_.path() / "env");
        for (std::string line; std::getline(env, line);) {
            const auto equals = line.find('=');
            if (equals != std::string::npos) ::setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
        }
        return started;
    }
    // "stop" ends everything; "stop-smbd" the Samba server alone.
    bool stop(const char* what = "stop") { return run(what, ""); }

    const std::filesystem::path& path() const { return dir_.path(); }
    std::uint16_t port() const { return port_; }
    std::string shareFolder() const { return (dir_.path() / "share").string(); }
    // Where GVfs shows its mounts through FUSE.
    std::string gvfsFolder() const { return (dir_.path() / "run/gvfs").string(); }

private:
    // A free TCP port of 127.0.0.1 at the time of asking.
    static std::uint16_t freePort() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        std::uint16_t port = 0;
        if (::bind(s, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
        ::close(s);
        return port;
    }
    bool run(const char* what, const std::string& arguments) const {
        const std::string command =
            std::string("'") + QV_SMB_ENV_SCRIPT + "' " + what + " '" + dir_.path().string() + "'" + arguments;
        return std::system(command.c_str()) == 0;
    }

    qv::test::TempDir dir_;
    std::uint16_t port_ = 0;
};

}  // namespace qv::dm::test
