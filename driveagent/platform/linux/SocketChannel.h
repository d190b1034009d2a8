#pragma once
// The virtual channel as a local stream socket: the agent connects to a peer
// on the same machine (the peer tool, a test, a bridge) that listens on the
// channel's socket path. Only a peer of the same user (or root) is accepted.

#include <cstdint>
#include <string>

#include "driveagent/platform/VirtualChannel.h"
#include "support/platform/linux/UniqueFd.h"

namespace qv::dm::platform::linux_ {

class SocketChannel : public VirtualChannel {
public:
    // sessionId names the default socket path when QUORVANE_CHANNEL_SOCKET is unset.
    explicit SocketChannel(std::uint32_t sessionId);

    Expected<void, int> open(std::string_view name) override;
    void close() override { fd_.reset(); }
    bool isOpen() const override { return fd_.valid(); }
    Expected<std::uint32_t, int> read(std::span<std::uint8_t> into, int timeoutMs) override;
    Expected<std::uint32_t, int> write(std::span<const std::uint8_t> from) override;
    // Readable when input waits or the peer has hung up (the next read then fails).
    WaitHandle waitHandle() const override { return fd_.get(); }

private:
    std::uint32_t sessionId_;
    qv::platform::UniqueFd fd_;
};

}  // namespace qv::dm::platform::linux_
