#pragma once
// The virtual channel through xrdp's channel library (libxrdpapi), loaded at
// run time so that the agent starts on machines without it; there the channel
// cannot be opened. Its reads wait inside the library, so it offers no handle.
// The library neither ends the channel when the client leaves nor refuses to
// open it while no client is there, so the channel asks xrdp's channel server
// (ChansrvPresence): a read while no client is attached ends the channel, and
// an open then fails. A client that does not offer the channel is tried for a
// while and then left alone until another client attaches.
// xrdp's socket folder is writable by every user: the channel is opened only
// when both sockets of the display are sockets of the session's user (or of
// root), and kept only when the process behind the connection runs as one of
// them; a refusal is traced and reported with the owner's name.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "driveagent/platform/VirtualChannel.h"
#include "driveagent/platform/linux/ChansrvPresence.h"

namespace qv::dm::platform::linux_ {

class XrdpChannel : public VirtualChannel {
public:
    // display: the X display of the session (its channel server's number);
    // procNetUnix: where the system lists its local sockets.
    // socketRoot: where xrdp keeps the displays' sockets (in a folder of each
    // user there with xrdp 0.10).
    explicit XrdpChannel(std::uint32_t display, std::string procNetUnix = "/proc/net/unix",
                         std::string socketRoot = std::string(xrdpSocketRoot));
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

    // False only when the channel server is known to have no client; asked at
    // most once a second while reads time out.
    bool clientMayBeThere(bool now);
    // The folder of this user's sockets, as it is now: xrdp 0.10 makes it
    // when the user's first session starts.
    std::string socketFolder() const;
    // The user's socket folder and both socket files, then the peer of the
    // open channel; false (traced and reported once per owner) when one
    // belongs to someone else.
    bool socketFilesAreOurs();
    Expected<void, int> checkPeer();
    void refuse(const std::string& path, uid_t owner, const char16_t* why);
    // Counts a failed open against the client that is attached.
    void noteFailedOpen(std::string_view name, const std::string& client, int error);

    void* library_ = nullptr;
    std::unique_ptr<const Api> api_;
    void* handle_ = nullptr;
    std::uint32_t display_;
    std::string procNetUnix_;
    std::string socketRoot_;
    std::chrono::steady_clock::time_point lastAsked_{};
    std::u16string lastRefusal_;  // the refusal traced last, not traced again
    // The attached client whose channel would not open, since when, and
    // whether it is no longer tried.
    std::string failingClient_;
    std::chrono::steady_clock::time_point failingSince_{};
    bool clientGivenUp_ = false;
    int lastOpenError_ = 0;
};

}  // namespace qv::dm::platform::linux_
