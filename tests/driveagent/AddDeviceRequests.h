#pragma once
// The request the protocol server hands a provider for an AddDevice frame that
// the client tool encodes: decoded field by field in the server's order.

#include <functional>
#include <optional>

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
// A provider that finishes later is given up to wait(), which runs the
// agent's pending work until the answer is in.
inline std::uint8_t addThrough(ServiceProvider& provider, AddDeviceRequest& request, AttachedDevice& attached,
                               const std::function<void(const bool& answered)>& wait = {}) {
    std::optional<Expected<AttachedDevice, std::uint8_t>> answer;
    bool answered = false;
    provider.addDevice(request, [&](Expected<AttachedDevice, std::uint8_t> added) {
        answer.emplace(std::move(added));
        answered = true;
    });
    if (!answered && wait) wait(answered);
    if (!answer) return 0xFF;  // never answered
    attached = *answer ? std::move(**answer) : AttachedDevice{};
    return *answer ? 0 : answer->error();
}

// The result byte of a RemoveDevice, as addThrough; 0xFF when it never came.
inline std::uint8_t removeThrough(ServiceProvider& provider, std::uint32_t deviceId, std::uint8_t actionFlags,
                                  const std::function<void(const bool& answered)>& wait = {}) {
    std::optional<std::uint8_t> result;
    bool answered = false;
    provider.removeDevice(deviceId, actionFlags, [&](Expected<void, std::uint8_t> removed) {
        result = removed ? 0 : removed.error();
        answered = true;
    });
    if (!answered && wait) wait(answered);
    return result.value_or(0xFF);
}

}  // namespace qv::dm::test
