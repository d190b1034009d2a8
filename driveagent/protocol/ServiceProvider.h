#pragma once
// A device provider: attaches one kind of remote resource to the session,
// chosen by the scheme of the resource's URI. The protocol server owns its
// providers and calls them on its one thread. Attaching and detaching may
// finish later; the outcome comes back once, on the same thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driveagent/codec/Messages.h"
#include "support/error/Expected.h"

namespace qv::dm {

// One entry of the InitMessage that a provider contributes.
struct InitEntry {
    std::string name;  // ASCII, widened for the message
    std::vector<std::uint8_t> data;
};

// Everything an AddDevice frame says about the device. The packets are at read
// position 0; the provider may read them.
struct AddDeviceRequest {
    std::uint32_t deviceId = 0;
    std::u16string deviceName;
    std::u16string displayName;
    std::uint32_t deviceClass = 0;
    std::uint32_t characteristics = 0;
    std::uint8_t accessFlags = 0;
    DeviceRecord record;
    Packet providerOptions;
    std::u16string extraText;
    std::uint16_t extraValue = 0;
    Packet extraData;
};

// What the provider reports back in the AddDeviceReply of a device it attached.
struct AttachedDevice {
    std::u16string localName;  // e.g. "X:"
    std::uint8_t flag = 0;
    std::uint32_t value = 0;
};

class ServiceProvider {
public:
    // The device attached, or the nonzero result byte of the reply.
    using AddDone = std::function<void(Expected<AttachedDevice, std::uint8_t>)>;
    // Success, or the nonzero result byte of the reply.
    using RemoveDone = std::function<void(Expected<void, std::uint8_t>)>;

    virtual ~ServiceProvider() = default;
    // The provider's init entries; nullopt when it has none to give.
    virtual std::optional<std::span<const InitEntry>> getInitData() = 0;
    // Called once after the entries of a successful getInitData have been copied.
    virtual void releaseInitData(std::span<const InitEntry> entries) = 0;
    // Attaches the device; done gets the outcome, before the call returns or
    // later. A request that cannot be read throws before anything starts.
    virtual void addDevice(AddDeviceRequest& request, AddDone done) = 0;
    // actionFlags is the low byte of the RemoveDevice message.
    virtual void removeDevice(std::uint32_t deviceId, std::uint8_t actionFlags, RemoveDone done) = 0;
    // Detaches everything the provider attached in this session, without
    // waiting for it, and gives up an attach in flight (its done runs with a failure).
    virtual void removeAll() = 0;
};

}  // namespace qv::dm
