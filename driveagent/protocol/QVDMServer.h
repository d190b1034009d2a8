#pragma once
// The protocol server of the drive-mapping agent: owns the channel, performs
// the version handshake and turns the client's AddDevice and RemoveDevice
// frames into calls on the provider registered for the resource's scheme.
// A provider's call may finish later: until its reply has gone out no further
// frame is read, so replies keep the order of the requests, while the session
// events are still handled. A disconnect gives up the call in flight.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "driveagent/channel/Channel.h"
#include "driveagent/codec/Messages.h"
#include "driveagent/protocol/ProtocolErrors.h"
#include "driveagent/protocol/ServiceProvider.h"

namespace qv::dm {

class QVDMServer {
public:
    explicit QVDMServer(std::unique_ptr<Channel> channel,
                        const qv::platform::Clock& clock = qv::platform::systemClock());
    ~QVDMServer();
    QVDMServer(const QVDMServer&) = delete;
    QVDMServer& operator=(const QVDMServer&) = delete;

    // Registers the provider of a scheme (lower-cased); false when the scheme already has one.
    bool addProvider(std::u16string_view scheme, std::unique_ptr<ServiceProvider> provider);

    // Opens the channel "QVDMP".
    bool createChannel();
    // Whether polling is worth while although the channel did not open.
    bool channelMayOpenLater() const { return channel_->isWatchedForAClient(); }
    // Sends the InitMessage; true when it went out.
    bool initialiseChannel();
    // Every provider detaches all its devices.
    void disconnectAll();
    // One polling step: waits up to 100 ms for data or an event and handles it.
    bool process();

    bool awaitingInitReply() const { return awaitingInitReply_; }
    // True while a provider's add or remove has not finished.
    bool operationPending() const { return operationPending_; }
    const std::map<std::uint32_t, ServiceProvider*>& devices() const { return devices_; }

private:
    bool handleFrame();
    bool addDevice(Message& message);
    bool removeDevice(Message& message);
    void finishAdd(std::uint64_t ticket, std::uint32_t deviceId, ServiceProvider* provider,
                   Expected<AttachedDevice, std::uint8_t> added);
    void finishRemove(std::uint64_t ticket, std::uint32_t deviceId, Expected<void, std::uint8_t> removed);
    void sendAddReply(const AddReply& reply);
    // Counts a protocol error, true when it is to be reported; a long run of
    // them resets the channel.
    bool protocolError();

    std::unique_ptr<Channel> channel_;
    std::map<std::u16string, std::unique_ptr<ServiceProvider>> providers_;
    std::map<std::uint32_t, ServiceProvider*> devices_;
    bool awaitingInitReply_ = true;
    bool operationPending_ = false;
    std::uint64_t ticket_ = 0;  // names the operation in flight; a disconnect moves it on
    ProtocolErrors errors_;
};

}  // namespace qv::dm
