#pragma once
// The request the protocol server hands a provider for an AddDevice frame that
// the client tool encodes: decoded field by field in the server's order.

#include "driveagent/codec/Codec.h"
#include "driveagent/protocol/ServiceProvider.h"
#include "tests/driveagent/Bytes.h"
#include "tools/qvdmp-peer/ClientMessages.h"

namespace qv::dm::test {

inline AddDeviceRequest requestOf(const peer::AddDeviceFrame& frame) {
    Packet wire = packetOf(peer::encodeAddDevice(frame));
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

}  // namespace qv::dm::test
