/*
 * Encodes the client's messages to the agent as byte vectors. A payload is written into a
 * MemoryOutput field by field, then frame puts the header in front; the init reply goes without
 * one. Optional parts are announced by flag bits or by a length of zero, so the order of the
 * writes is the wire format and must not change. Buffers that carry credentials are reserved in
 * full first and wiped after use.
 */
#include "client/protocol/ClientMessages.h"

#include <algorithm>

#include "driveagent/QVDMP.h"
#include "driveagent/codec/Codec.h"
#include "driveagent/codec/MemoryOutput.h"
#include "driveagent/codec/SecretText.h"

namespace qv::dm::client {

namespace {

// A 32-bit length, then the bytes. An empty vector still writes its zero length, which keeps the
// later fields in place.
void writePacket(Output& out, const std::vector<std::uint8_t>& bytes) {
    writeUInt32(out, static_cast<std::uint32_t>(bytes.size()));
    out.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// The length is that of the encoded text, in 16 bits, with no terminator. The encoded form is held
// as a secret too, since it can be turned back.
void writeBase64(Output& out, std::string_view text) {
    const SecretUtf8 encoded(encodeBase64(text));
    writeUInt16(out, static_cast<std::uint16_t>(encoded.view().size()));
    out.write(reinterpret_cast<const std::uint8_t*>(encoded.view().data()),
              static_cast<std::uint32_t>(encoded.view().size()));
}

// The header's length field counts the header itself as well as the payload.
std::vector<std::uint8_t> frame(MessageCode code, std::uint32_t deviceId, const std::vector<std::uint8_t>& payload) {
    MemoryOutput out;
    out.bytes.reserve(MessageHeader::size() + payload.size());  // one allocation: no stray copy of credentials
    writeHeader(out, {code, static_cast<std::uint32_t>(MessageHeader::size() + payload.size()), deviceId});
    out.write(payload.data(), static_cast<std::uint32_t>(payload.size()));
    return out.bytes;
}

}  // namespace

std::string encodeBase64(std::string_view bytes) {
    // The last character is '-', where standard base64 has '/', so the text needs a decoder with
    // this same table.
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    std::string out;
    // Four characters for each group of three begun: 5 bytes need (5 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);  // one allocation: the text may be a password
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0u);
        // n bytes fill n + 1 characters and the rest is padding: the single byte "M" (0x4D) gives
        // indexes 19 and 16, so "TQ==".
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

std::vector<std::uint8_t> encodeInitReply(std::uint8_t major, std::uint8_t minor) { return {major, minor}; }

std::vector<std::uint8_t> encodeAddDevice(const AddDeviceFrame& f) {
    MemoryOutput general;
    // Bit 0x8 says that the alternative name follows, so it must be set exactly when the text is
    // written. With force as well the field is 0x9.
    writeUInt16(general, static_cast<std::uint16_t>((f.force ? 0x1 : 0) | (f.alternativeName.empty() ? 0 : 0x8)));
    if (!f.alternativeName.empty()) writeText(general, f.alternativeName);
    MemoryOutput device;
    // Bit 0x1 announces the DOS name, 0x2 a search for a free letter. The direction byte after it
    // is written even without a search.
    writeUInt16(device, static_cast<std::uint16_t>((f.dosName.empty() ? 0 : 0x1) | (f.search ? 0x2 : 0)));
    writeUInt8(device, f.searchUp ? 1 : 0);
    if (!f.dosName.empty()) writeText(device, f.dosName);
    MemoryOutput options;
    writePacket(options, general.bytes);
    writePacket(options, device.bytes);
    MemoryOutput credentials;
    // Without a user the password is not sent, and the credentials packet stays empty.
    if (!f.user.empty()) {
        // The 4 is the two 16-bit lengths. A user of 5 bytes and a password of 8 need 4 + 8 + 12 =
        // 24.
        credentials.bytes.reserve(4 + (f.user.size() + 2) / 3 * 4 + (f.password.view().size() + 2) / 3 * 4);
        writeBase64(credentials, f.user);
        writeBase64(credentials, f.password.view());
    }

    // Room for everything at once, so that the credentials are never left behind in a freed buffer.
    const std::size_t textBytes = 3 * (f.deviceName.size() + f.displayName.size() + f.uri.size());
    MemoryOutput payload;
    // Of the 64, the fixed fields and packet lengths take 32; the rest is for what writeText adds
    // around its texts.
    payload.bytes.reserve(64 + textBytes + credentials.bytes.size() + options.bytes.size());
    writeText(payload, f.deviceName);
    writeText(payload, f.displayName);
    writeUInt32(payload, f.deviceClass);
    writeUInt32(payload, f.characteristics);
    writeUInt8(payload, f.accessFlags);
    writeUInt32(payload, 0);  // reserved
    writeText(payload, f.uri);
    writePacket(payload, {});  // record data
    writeUInt8(payload, f.user.empty() ? 0 : 1);
    writePacket(payload, credentials.bytes);
    writePacket(payload, options.bytes);
    writeText(payload, u"");   // extra text
    writeUInt16(payload, 0);   // extra value
    writePacket(payload, {});  // extra data
    wipeBytes(credentials.bytes);
    // Cuts from the end before the header is made, so the header's length matches the shortened
    // payload. A truncate of 6 removes just the extra value (2 bytes) and the empty extra data
    // (4). The minimum keeps a larger number from wrapping the size.
    payload.bytes.resize(payload.bytes.size() - std::min<std::size_t>(f.truncate, payload.bytes.size()));
    auto bytes = frame(MessageCode::AddDevice, f.deviceId, payload.bytes);
    wipeBytes(payload.bytes);
    return bytes;
}

// The device is named in the header; the payload is the 32-bit flags alone.
std::vector<std::uint8_t> encodeRemoveDevice(std::uint32_t deviceId, std::uint32_t actionFlags) {
    MemoryOutput payload;
    writeUInt32(payload, actionFlags);
    return frame(MessageCode::RemoveDevice, deviceId, payload.bytes);
}

}  // namespace qv::dm::client
