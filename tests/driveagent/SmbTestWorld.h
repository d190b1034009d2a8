#pragma once
// The private world of the tests against a real Samba server: smb-test-env.sh
// starts a Samba server on 127.0.0.1 at a free high port and a D-Bus session
// whose GVfs daemons mount through FUSE, all under a temporary folder, and
// stops every process it started. Starting it points this process's
// DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR at that world. SmbWorldTest is
// the fixture of a suite whose tests share one world.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/LoopbackPort.h"
#include "tests/support/TempDir.h"

namespace qv::dm::test {

class SmbTestWorld {
public:
    // Why the world cannot be started on this machine, or empty when it can.
    static std::string missingPrerequisite() {
        if (::geteuid() != 0) return "the Samba server of the test must be started as root";
        for (const char* program : {"/usr/sbin/smbd", "/usr/bin/smbpasswd", "/usr/bin/dbus-daemon",
                                    "/usr/libexec/gvfsd", "/usr/libexec/gvfsd-smb", "/usr/libexec/gvfsd-smb-browse",
                                    "/usr/libexec/gvfsd-fuse", "/usr/bin/fusermount3"})
            if (::access(program, X_OK) != 0) return std::string(program) + " is not installed";
        const int fuse = ::open("/dev/fuse", O_RDWR);
        if (fuse < 0) return "FUSE is not available (/dev/fuse cannot be opened)";
        ::close(fuse);
        return {};
    }

    // Starts the server with the user root and this password, and the bus.
    bool start(const std::string& password) {
        port_ = static_cast<std::uint16_t>(qv::test::freeLoopbackPort());
        const bool started = run("start", " " + std::to_string(port_) + " '" + password + "'");
        std::ifstream env(dir_.path() / "env");
        for (std::string line; std::getline(env, line);) {
            const auto equals = line.find('=');
            if (equals != std::string::npos)
                ::setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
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
    bool run(const char* what, const std::string& arguments) const {
        const std::string command =
            std::string("'") + QV_SMB_ENV_SCRIPT + "' " + what + " '" + dir_.path().string() + "'" + arguments;
        return std::system(command.c_str()) == 0;
    }

    qv::test::TempDir dir_;
    std::uint16_t port_ = 0;
};

// Starts the world before the suite's first test and stops it after its last;
// each test is skipped, with the reason, where the world cannot run.
class SmbWorldTest : public ::testing::Test {
protected:
    // The password of the share's user root.
    static constexpr char password[] = "Qv-test pass 1";

    static void SetUpTestSuite() {
        skipReason_ = new std::string(SmbTestWorld::missingPrerequisite());
        if (!skipReason_->empty()) return;
        world_ = new SmbTestWorld;
        started_ = world_->start(password);
        port_ = world_->port();
    }
    static void TearDownTestSuite() {
        if (world_ != nullptr) {
            stopWorld("stop");
            delete world_;
            world_ = nullptr;
        }
        delete skipReason_;
        skipReason_ = nullptr;
    }
    static void stopWorld(const char* what) {
        if (!world_->stop(what)) ADD_FAILURE() << "smb-test-env.sh " << what << " failed";
    }

    void SetUp() override {
        if (!skipReason_->empty()) GTEST_SKIP() << "test against a real Samba server skipped: " << *skipReason_;
        ASSERT_TRUE(started_) << "the private Samba server and D-Bus session did not start (see " << world_->path()
                              << "/log)";
    }

    static inline std::string* skipReason_ = nullptr;
    static inline SmbTestWorld* world_ = nullptr;
    static inline std::uint16_t port_ = 0;  // 0 until the world runs
    static inline bool started_ = false;
};

}  // namespace qv::dm::test
