#pragma once
// The virtual channel through xrdp's channel library (libxrdpapi), loaded at
// run time so that the agent starts on machines without it; there the channel
// cannot be opened. Its reads wait inside the library, so it offers no handle.

#include <memory>

#include "driveagent/platform/VirtualChannel.h"

namespace qv::dm::platform::linux_ {

class XrdpChannel : public VirtualChannel {
public:
    XrdpChannel();
    ~XrdpChannel() override;
    XrdpChannel(const XrdpChannel&) = delete;
    XrdpChannel& operator=(const XrdpChannel&) = delete;

    // Whether the library can be loaded on this machine.
    static bool isAvailable();

    Expected<void, int> open(std::string_view name) override;
    void close() override;
    bool isOpen() const override { return handle_ != nullptr; }
    Expected<std::uint32_t, int> read(std::span<std::uint8_t> into, int timeoutMs) override;
    Expected<std::uint32_t, int> write(std::span<const std::uint8_t> from) override;
    WaitHandle waitHandle() const override { return noWaitHandle; }

private:
    struct Api;

    void* library_ = nullptr;
    std::unique_ptr<const Api> api_;
    void* handle_ = nullptr;
};

}  // namespace qv::dm::platform::linux_
