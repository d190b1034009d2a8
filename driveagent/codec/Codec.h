#pragma once
// Decoding from an input and encoding onto an output, byte for byte as the
// protocol lays them out: little-endian integers, UTF-8 texts behind a 16-bit
// byte count that includes the terminating zero, nested packets behind a
// 32-bit count, frames behind a 9-byte header.

#include <cstdint>
#include <string>
#include <string_view>

#include "driveagent/codec/Base64Buffer.h"
#include "driveagent/codec/Messages.h"
#include "driveagent/codec/Stream.h"

namespace qv::dm {

std::uint8_t readUInt8(Input& in);
std::uint16_t readUInt16(Input& in);
std::uint32_t readUInt32(Input& in);
// A text ends at its first NUL, so a terminating zero sent by the peer is harmless.
std::u16string readText(Input& in);
// A count above maxPacketSize, or above what a packet input still holds, throws before allocating.
void readPacket(Input& in, Packet& packet);
void readAuthentication(Input& in, Authentication& auth);
void readDeviceRecord(Input& in, DeviceRecord& record);
// Traces the length only: the bytes are credentials.
void readBase64Buffer(Input& in, Base64Buffer& buffer);
// Consumes the whole frame before anything of its payload is decoded. A length
// below 9 throws; a payload over maxPacketSize is read and dropped, then throws.
void readMessage(Input& in, Message& message);
InitReply readInitReply(Input& in);
// The client's side of the handshake: the agent's InitMessage, read back as writeInit lays it out.
InitMessage readInit(Input& in);

void writeUInt8(Output& out, std::uint8_t value);
void writeUInt16(Output& out, std::uint16_t value);
void writeUInt32(Output& out, std::uint32_t value);
// Throws IoException(errorTextTooLong), writing nothing, when the UTF-8 form
// with its zero exceeds 65,535 bytes.
void writeText(Output& out, std::u16string_view text);
void writeHeader(Output& out, const MessageHeader& header);
void writeReply(Output& out, const Reply& reply);
void writeAddReply(Output& out, const AddReply& reply);
// Checks every limit first, so a message that cannot be encoded writes nothing.
void writeInit(Output& out, const InitMessage& message);

}  // namespace qv::dm
