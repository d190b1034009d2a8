#pragma once
// The request the protocol server hands a provider for an AddDevice frame that
// the client tool encodes: decoded field by field in the server's order.

#include "client/protocol/ClientMessages.h"
#include "driveagent/codec/Codec.h"
#include "driveagent/protocol/ServiceProvider.h"
#include "tests/driveagent/Bytes.h"

namespace qv::dm::test {

inline AddDeviceRequest requestOf(const client::AddDeviceFrame& frame) {
    Packet wire = packetOf(client::encodeAddDevice(frame));
    Message message;
    readMessage(wire, message);
    Packet& in = message.payload;
    AddDeviceRequest request;
    request.deviceId = message.deviceId;
    request.deviceName = readText(in);
    request.displayName = readText(in);
    request.deviceClass = readUInt32(in);
    request.characteristics = readUInt32(in);
    request.accessFlags = readUInt8(in);
    readDeviceRecord(in, request.record);
    readPacket(in, request.providerOptions);
    request.extraText = readText(in);
    request.extraValue = readUInt16(in);
    readPacket(in, request.extraData);
    return request;
}

// The provider's answer as the AddDeviceReply carries it: the result byte,
// with what was attached on success and an empty device otherwise.
inline std::uint8_t addThrough(ServiceProvider& provider, AddDeviceRequest& request, AttachedDevice& attached) {
    auto added = provider.addDevice(request);
    attached = added ? std::move(*added) : AttachedDevice{};
    return added ? 0 : added.error();
}

}  // namespace qv::dm::test
