/*
 * Answers the peer tool's questions about a Linux session by passing them to the drive agent's
 * runtime-path and event helpers and to the client's private-file reader. Failures are printed
 * here or returned as text, so the caller needs no errno.
 */
#include "tools/qvdmp-peer/PeerPlatform.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "client/linux/PrivateFile.h"
#include "driveagent/QVDMP.h"
#include "driveagent/platform/linux/FifoEvent.h"
#include "driveagent/platform/linux/RuntimePaths.h"

namespace qv::dm::peer {

namespace lx = qv::dm::platform::linux_;

namespace {

// A password is a line; a longer file is not a password file.
constexpr std::size_t maxPasswordFileSize = 4096;

}  // namespace

// Line buffering holds even when stdout is a pipe or file. setvbuf has to come before the first
// output on the stream.
void unbufferOutput() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

std::uint32_t defaultSessionId() { return lx::sessionIdFromEnvironment(); }

std::optional<std::string> defaultChannelAddress(std::uint32_t sessionId) {
    auto path = lx::channelSocketPath(channelName, sessionId);
    if (!path) std::fprintf(stderr, "qvdmp-peer: no runtime directory: %s\n", std::strerror(errno));
    return path;
}

bool signalSessionEvent(const std::u16string& eventName, const std::string& what) {
    switch (lx::signalEvent(eventName)) {
        case lx::SignalResult::Delivered: std::printf("signalled %s\n", what.c_str()); return true;
        case lx::SignalResult::NoListener: std::printf("%s: no agent is listening\n", what.c_str()); return false;
        case lx::SignalResult::Failed: std::printf("%s: %s\n", what.c_str(), std::strerror(errno)); return false;
    }
    // Reached only for a value outside the enumerators; it counts as not delivered.
    return false;
}

// The user id passed is the real one, not the effective one.
Expected<SecretUtf8, std::string> readPasswordFile(const std::string& path) {
    return client::readPrivateFile("password file", path, ::getuid(), maxPasswordFileSize);
}

}  // namespace qv::dm::peer
