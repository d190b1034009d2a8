#pragma once
// The remote client's end of the channel socket: listens on the channel path,
// accepts the agent (same user or root only) and reads with a deadline.

#include <cstdint>
#include <span>
#include <string>

#include "driveagent/codec/Stream.h"
#include "support/platform/linux/UniqueFd.h"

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
    qv::platform::UniqueFd listener_;
    qv::platform::UniqueFd connection_;
    std::string path_;
    int readTimeoutMs_ = 5000;
};

}  // namespace qv::dm::peer
