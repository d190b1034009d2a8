#pragma once
// The protocol server of the drive-mapping agent: owns the channel, performs
// the version handshake and turns the client's AddDevice and RemoveDevice
// frames into calls on the provider registered for the resource's scheme.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "driveagent/channel/Channel.h"
#include "driveagent/codec/Messages.h"
#include "driveagent/protocol/ServiceProvider.h"

namespace qv::dm {

class QVDMServer {
public:
    explicit QVDMServer(std::unique_ptr<Channel> channel);
    ~QVDMServer();
    QVDMServer(const QVDMServer&) = delete;
    QVDMServer& operator=(const QVDMServer&) = delete;

    // Registers the provider of a scheme (lower-cased); false when the scheme already has one.
    bool addProvider(std::u16string_view scheme, std::unique_ptr<ServiceProvider> provider);

    // Opens the channel "QVDMP".
    bool createChannel();
    // Sends the InitMessage; true when it went out.
    bool initialiseChannel();
    // Every provider detaches all its devices.
    void disconnectAll();
    // One polling step: waits up to 100 ms for data or an event and handles it.
    bool process();

    bool awaitingInitReply() const { return awaitingInitReply_; }
    const std::map<std::uint32_t, ServiceProvider*>& devices() const { return devices_; }

private:
    bool handleFrame();
    bool addDevice(Message& message);
    bool removeDevice(Message& message);
    void sendAddReply(const AddReply& reply);

    std::unique_ptr<Channel> channel_;
    std::map<std::u16string, std::unique_ptr<ServiceProvider>> providers_;
    std::map<std::uint32_t, ServiceProvider*> devices_;
    bool awaitingInitReply_ = true;
};

}  // namespace qv::dm
