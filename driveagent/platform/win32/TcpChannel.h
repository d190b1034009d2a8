#pragma once
// A test and demonstration transport for the channel where the real virtual
// channel is missing (Wine): the agent connects to a peer listening on the
// loopback address, QUORVANE_CHANNEL_TCP=127.0.0.1:PORT. No other address is
// accepted. Its wait handle is a Winsock event set while input waits or the
// peer has gone.

#include <winsock2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "driveagent/platform/VirtualChannel.h"

namespace qv::dm::platform::win32 {

// The port of "127.0.0.1:PORT" (PORT 1 to 65535, decimal); nullopt for anything else.
std::optional<std::uint16_t> loopbackPort(std::string_view endpoint);

class TcpChannel : public VirtualChannel {
public:
    explicit TcpChannel(std::string endpoint);
    ~TcpChannel() override;
    TcpChannel(const TcpChannel&) = delete;
    TcpChannel& operator=(const TcpChannel&) = delete;

    // The channel's name is not used: the endpoint says where the peer is.
    Expected<void, int> open(std::string_view name) override;
    void close() override;
    bool isOpen() const override { return socket_ != INVALID_SOCKET; }
    Expected<std::uint32_t, int> read(std::span<std::uint8_t> into, int timeoutMs) override;
    Expected<std::uint32_t, int> write(std::span<const std::uint8_t> from) override;
    WaitHandle waitHandle() const override { return isOpen() ? event_ : noWaitHandle; }

private:
    std::string endpoint_;
    bool winsockStarted_ = false;
    SOCKET socket_ = INVALID_SOCKET;
    WSAEVENT event_ = WSA_INVALID_EVENT;
};

}  // namespace qv::dm::platform::win32
