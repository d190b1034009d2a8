#pragma once
// The static virtual channel of the session on a Windows terminal server:
// WTSVirtualChannelOpen on the current server and session, reads with a
// time-out (the reads do the waiting: the channel offers no wait handle).

#include "driveagent/platform/VirtualChannel.h"

namespace qv::dm::platform::win32 {

class WtsChannel : public VirtualChannel {
public:
    WtsChannel() = default;
    ~WtsChannel() override { close(); }
    WtsChannel(const WtsChannel&) = delete;
    WtsChannel& operator=(const WtsChannel&) = delete;

    Expected<void, int> open(std::string_view name) override;
    void close() override;
    bool isOpen() const override { return handle_ != nullptr; }
    Expected<std::uint32_t, int> read(std::span<std::uint8_t> into, int timeoutMs) override;
    Expected<std::uint32_t, int> write(std::span<const std::uint8_t> from) override;
    WaitHandle waitHandle() const override { return noWaitHandle; }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace qv::dm::platform::win32
