#pragma once
// The device provider of the scheme "smb": connects the client's network share
// to a drive of the session, remembers the drive, renames it in the file
// manager 3 s and 6 s after the last successful add, and disconnects it again.
// The connections may finish later: an add keeps its state between the
// attempts of its letter search.

#include <cstdint>
#include <map>
#include <memory>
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
    // The reply's result byte is 1 for every failure. A deviceId still in use
    // is first disconnected as a RemoveDevice without force would; when that
    // fails, the add fails and the drive stays under its id.
    void addDevice(AddDeviceRequest& request, AddDone done) override;
    // The reply's result byte is 2 when the drive could not be disconnected.
    void removeDevice(std::uint32_t deviceId, std::uint8_t actionFlags, RemoveDone done) override;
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
    struct PendingAdd;
    using PendingRef = std::shared_ptr<PendingAdd>;
    // The steps of addDevice, in their order.
    static Credentials decodeCredentials(Authentication& auth);
    static Options readOptions(AddDeviceRequest& request);
    void connect(const PendingRef& add);
    void attempt(const PendingRef& add);
    void attempted(const PendingRef& add, Expected<void, std::uint32_t> connected);
    void finishAdd(const PendingRef& add, Expected<void, std::uint32_t> connected);
    static void reportFailure(std::uint32_t error, const platform::NetResource& resource);
    void startRenameTimer();

    platform::NetworkConnections& connections_;
    platform::Timers& timers_;
    platform::DriveList& drives_;
    std::map<std::uint32_t, Connection> table_;
    PendingRef pending_;         // the add in flight, if any
    std::uint64_t session_ = 0;  // counts removeAll: what finishes later for an earlier one leaves the table alone
    std::uint32_t renameTimer_ = 0;
    int renameCountdown_ = 0;
    const std::vector<InitEntry> initEntries_{{"smb", {0}}};
};

}  // namespace qv::dm
