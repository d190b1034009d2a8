/*
 * Translates between the byte stream and the message structures, with every field passing through
 * the small integer and text helpers. On the way in, readMessage takes a whole frame into its
 * payload, and the other readers can then decode from that payload as an input of its own. Errors
 * leave as exceptions from the input or from the length checks here, so the readers ignore the
 * count that read returns. On the way out, texts are encoded and checked before the first byte of
 * their message is written, because bytes handed to an output cannot be taken back.
 */
#include "driveagent/codec/Codec.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "driveagent/QVDMP.h"
#include "driveagent/codec/AgentException.h"
#include "support/text/Utf.h"
#include "support/trace/TraceLog.h"

namespace qv::dm {

namespace {

// Builds the value from the last byte down, so the result does not depend on the machine's byte
// order: 34 12 (hex) gives first 0x12, then 0x1234.
template <class T>
T readLittleEndian(Input& in) {
    std::uint8_t bytes[sizeof(T)];
    in.read(bytes, sizeof(T));
    T value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | bytes[i]);
    return value;
}

template <class T>
void writeLittleEndian(Output& out, T value) {
    std::uint8_t bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    out.write(bytes, sizeof(T));
}

// The UTF-8 form with its terminating zero, refused when its count does not fit 16 bits.
std::string encodeText(std::u16string_view text) {
    std::string utf8 = toUtf8(text);
    utf8.push_back('\0');
    // The zero is already counted, which leaves 65,534 bytes for the text itself; the cast in
    // writeEncodedText relies on this check.
    if (utf8.size() > std::numeric_limits<std::uint16_t>::max()) throw IoException(errorTextTooLong);
    return utf8;
}

void writeEncodedText(Output& out, const std::string& utf8) {
    writeUInt16(out, static_cast<std::uint16_t>(utf8.size()));
    out.write(reinterpret_cast<const std::uint8_t*>(utf8.data()), static_cast<std::uint32_t>(utf8.size()));
}

// Reads and forgets n bytes in pieces, so a huge frame costs no memory.
void skip(Input& in, std::uint32_t n) {
    std::uint8_t scratch[4096];
    while (n > 0) {
        const auto piece = std::min<std::uint32_t>(n, sizeof scratch);
        in.read(scratch, piece);
        n -= piece;
    }
}

}  // namespace

std::uint8_t readUInt8(Input& in) { return readLittleEndian<std::uint8_t>(in); }
std::uint16_t readUInt16(Input& in) { return readLittleEndian<std::uint16_t>(in); }
std::uint32_t readUInt32(Input& in) { return readLittleEndian<std::uint32_t>(in); }

std::u16string readText(Input& in) {
    const std::uint16_t n = readUInt16(in);
    std::string utf8(n, '\0');
    // All n bytes are consumed even if a NUL comes early, so the next field starts at the right
    // place; the text is cut only afterwards.
    if (n != 0) in.read(reinterpret_cast<std::uint8_t*>(utf8.data()), n);
    std::u16string text = toUtf16(utf8);
    if (const auto nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
    return text;
}

void readPacket(Input& in, Packet& packet) {
    const std::uint32_t n = readUInt32(in);
    trace(u"Packet >> Packet nLength %d", n);
    // A packet input knows what it still holds, so a nested count is checked against that. An
    // input that cannot tell gives no value, and then maxPacketSize is the only limit.
    const auto left = in.remaining();
    if (n > maxPacketSize || (left && n > *left)) {
        trace(u"Packet:: read failed");
        throw IoException(errorReadPastEnd);
    }
    packet.allocate(n);
    if (n != 0) in.read(packet.data(), n);
}

void readAuthentication(Input& in, Authentication& auth) {
    auth.type = readUInt8(in);
    trace(u"Packet >> Authentication type %d", auth.type);
    readPacket(in, auth.data);
}

void readDeviceRecord(Input& in, DeviceRecord& record) {
    record.reserved = readUInt32(in);
    record.uri = Uri(readText(in));
    readPacket(in, record.data);
    readAuthentication(in, record.auth);
}

void readBase64Buffer(Input& in, Base64Buffer& buffer) {
    const std::uint16_t n = readUInt16(in);
    buffer.allocate(n);
    if (n != 0) in.read(buffer.data(), n);
    trace(u"Base64Buffer length = %d", n);
}

void readMessage(Input& in, Message& message) {
    // The byte is cast unchecked: a code that names no enumerator passes through to the caller.
    message.code = static_cast<MessageCode>(readUInt8(in));
    message.length = readUInt32(in);
    message.deviceId = readUInt32(in);
    // Drops the payload of an earlier frame, so that a frame refused below does not leave old
    // bytes beside its new header.
    message.payload.allocate(0);
    // Must come before the subtraction, which is unsigned: a length of 5 would wrap to almost 4
    // GiB. A length of 9 is valid and means an empty payload.
    if (message.length < MessageHeader::size()) throw IoException(errorInvalidData);
    const std::uint32_t payloadLength = message.length - MessageHeader::size();
    if (payloadLength > maxPacketSize) {
        traceAt(Warning, u"Frame of %u bytes is over the limit of %u bytes, dropped", message.length,
                maxPacketSize + MessageHeader::size());
        // Reading the payload to its end leaves the input at the next frame's header, so the
        // caller can go on after the exception.
        skip(in, payloadLength);
        throw IoException(errorInvalidData);
    }
    message.payload.allocate(payloadLength);
    if (payloadLength != 0) in.read(message.payload.data(), payloadLength);
}

InitReply readInitReply(Input& in) {
    InitReply reply;
    reply.major = readUInt8(in);
    reply.minor = readUInt8(in);
    return reply;
}

InitMessage readInit(Input& in) {
    InitMessage message;
    message.major = readUInt8(in);
    message.minor = readUInt8(in);
    const std::uint16_t count = readUInt16(in);
    for (std::uint16_t i = 0; i < count; ++i) {
        InitMessage::Entry entry;
        entry.name = readText(in);
        // The 16-bit count bounds each entry's data to 65,535 bytes before anything is allocated.
        entry.data.resize(readUInt16(in));
        if (!entry.data.empty()) in.read(entry.data.data(), static_cast<std::uint32_t>(entry.data.size()));
        message.entries.push_back(std::move(entry));
    }
    return message;
}

void writeUInt8(Output& out, std::uint8_t value) { writeLittleEndian(out, value); }
void writeUInt16(Output& out, std::uint16_t value) { writeLittleEndian(out, value); }
void writeUInt32(Output& out, std::uint32_t value) { writeLittleEndian(out, value); }

void writeText(Output& out, std::u16string_view text) { writeEncodedText(out, encodeText(text)); }

// The three fields take 1 + 4 + 4 bytes, which must stay equal to MessageHeader::size(), as
// readMessage subtracts that from the length.
void writeHeader(Output& out, const MessageHeader& header) {
    writeUInt8(out, static_cast<std::uint8_t>(header.code));
    writeUInt32(out, header.length);
    writeUInt32(out, header.deviceId);
}

void writeReply(Output& out, const Reply& reply) {
    writeHeader(out, reply.header);
    writeUInt8(out, reply.result);
}

void writeAddReply(Output& out, const AddReply& reply) {
    // Encoded before the header goes out: a name that is too long then throws with nothing
    // written, instead of leaving half a frame on the output.
    const std::string localName = encodeText(reply.localName);
    writeHeader(out, reply.header);
    writeUInt8(out, reply.result);
    writeEncodedText(out, localName);
    writeUInt8(out, reply.flag);
    writeUInt32(out, reply.value);
}

void writeInit(Output& out, const InitMessage& message) {
    constexpr std::size_t max16 = std::numeric_limits<std::uint16_t>::max();
    if (message.entries.size() > max16) throw IoException(errorTextTooLong);
    // The first pass checks and encodes each entry, the second only writes. The names are kept in
    // the order of the entries, so index i means the same entry in both.
    std::vector<std::string> names;
    names.reserve(message.entries.size());
    for (const auto& entry : message.entries) {
        if (entry.data.size() > max16) throw IoException(errorTextTooLong);
        names.push_back(encodeText(entry.name));
    }
    writeUInt8(out, message.major);
    writeUInt8(out, message.minor);
    writeUInt16(out, static_cast<std::uint16_t>(message.entries.size()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& data = message.entries[i].data;
        writeEncodedText(out, names[i]);
        writeUInt16(out, static_cast<std::uint16_t>(data.size()));
        if (!data.empty()) out.write(data.data(), static_cast<std::uint32_t>(data.size()));
    }
}

}  // namespace qv::dm
