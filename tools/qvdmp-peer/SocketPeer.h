#pragma once
// The remote client's end of the channel socket: listens on the channel path
// (Linux: a local socket, the agent of the same user or root only; Windows: a
// loopback TCP endpoint 127.0.0.1:PORT), accepts the agent and reads with a
// deadline.

#ifdef _WIN32
#include <winsock2.h>
#endif

#include <cstdint>
#include <span>
#include <string>

#include "driveagent/codec/Stream.h"
#ifndef _WIN32
#include "support/platform/linux/UniqueFd.h"
#endif

namespace qv::dm::peer {

class SocketPeer : public Input {
public:
    SocketPeer() = default;
    ~SocketPeer() override;
    SocketPeer(SocketPeer&&) = delete;
    SocketPeer& operator=(SocketPeer&&) = delete;

    // Binds a temporary name and renames it into place, so an agent never finds
    // the path before it accepts connections. Throws std::runtime_error.
    void listen(const std::string& path);
    // Waits up to timeoutMs for the agent; throws std::runtime_error.
    void accept(int timeoutMs);
    // Closes the connection as a client that went away; accept waits for the next.
    void hangUp();

    // Applies to every following read: throws IoException(ETIMEDOUT) when it passes.
    void setReadTimeout(int timeoutMs) { readTimeoutMs_ = timeoutMs; }
    std::uint32_t read(std::uint8_t* destination, std::uint32_t n) override;
    // Whether bytes arrive within timeoutMs.
    bool waitReadable(int timeoutMs);
    void send(std::span<const std::uint8_t> bytes);

private:
#ifdef _WIN32
    bool winsockStarted_ = false;
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET connection_ = INVALID_SOCKET;
#else
    qv::platform::UniqueFd listener_;
    qv::platform::UniqueFd connection_;
    std::string path_;
#endif
    int readTimeoutMs_ = 5000;
};

}  // namespace qv::dm::peer
