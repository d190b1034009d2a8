#pragma once
// The device provider of the scheme "smb": connects the client's network share
// to a drive of the session, remembers the drive, renames it in the file
// manager 3 s and 6 s after the last successful add, and disconnects it again.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "driveagent/platform/DriveList.h"
#include "driveagent/platform/NetworkConnections.h"
#include "driveagent/platform/Timers.h"
#include "driveagent/protocol/ServiceProvider.h"

namespace qv::dm {

class SMBHandler : public ServiceProvider {
public:
    static constexpr char16_t scheme[] = u"smb";
    // The time between the rename passes, and how many run after an add.
    static constexpr std::uint32_t renameIntervalMs = 3000;
    static constexpr int renamePasses = 2;

    // The seams must outlive the provider.
    SMBHandler(platform::NetworkConnections& connections, platform::Timers& timers, platform::DriveList& drives);
    ~SMBHandler() override;
    SMBHandler(const SMBHandler&) = delete;
    SMBHandler& operator=(const SMBHandler&) = delete;

    std::optional<std::span<const InitEntry>> getInitData() override;
    void releaseInitData(std::span<const InitEntry> entries) override;
    // The reply's result byte is 1 for every failure.
    Expected<AttachedDevice, std::uint8_t> addDevice(AddDeviceRequest& request) override;
    // The reply's result byte is 2 when the drive could not be disconnected.
    Expected<void, std::uint8_t> removeDevice(std::uint32_t deviceId, std::uint8_t actionFlags) override;
    void removeAll() override;

    // The rename timer's callback.
    void timerRename(std::uint32_t timerId);

    struct Connection {
        std::u16string localName;
        std::u16string displayName;
    };
    const std::map<std::uint32_t, Connection>& connections() const { return table_; }
    std::uint32_t renameTimer() const { return renameTimer_; }

private:
    struct Credentials;
    struct Options;
    // The steps of addDevice, in their order.
    static Credentials decodeCredentials(Authentication& auth);
    static Options readOptions(AddDeviceRequest& request);
    Expected<void, std::uint32_t> connect(platform::NetResource& resource, const Options& options,
                                          const Credentials& credentials);
    static void reportFailure(std::uint32_t error, const platform::NetResource& resource);
    void startRenameTimer();

    platform::NetworkConnections& connections_;
    platform::Timers& timers_;
    platform::DriveList& drives_;
    std::map<std::uint32_t, Connection> table_;
    std::uint32_t renameTimer_ = 0;
    int renameCountdown_ = 0;
    const std::vector<InitEntry> initEntries_{{"smb", {0}}};
};

}  // namespace qv::dm
