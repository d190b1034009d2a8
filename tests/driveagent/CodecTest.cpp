/*
 * Pins the agent's wire format byte by byte. Writers run into a MemoryOutput whose bytes are
 * compared with literals, and readers run over a Packet loaded from such literals, often followed
 * by a check of what is left unread. Failures go through ioCode, which turns the thrown
 * IoException into a number that can be compared. The later tests cover what sits on top of the
 * raw fields: Base64 text, secrets that are moved or wiped, and URIs.
 */
#include <gtest/gtest.h>

#include "driveagent/codec/AgentException.h"
#include "driveagent/codec/Codec.h"
#include "driveagent/codec/MemoryOutput.h"
#include "tests/driveagent/Bytes.h"
#include "tests/support/fakes/RecordingSinks.h"

namespace qv::dm::test {
namespace {

// Returns 0 when f throws nothing. Only IoException is caught, so another exception type escapes
// and fails the test instead of passing for a code.
int ioCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const IoException& e) {
        return e.code();
    }
    return 0;
}

TEST(Codec, IntegersAreLittleEndianWithoutPadding) {
    MemoryOutput out;
    writeUInt8(out, 0xAB);
    writeUInt16(out, 0x1234);
    writeUInt32(out, 0xDEADBEEF);
    EXPECT_EQ(out.bytes, (Bytes{0xAB, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE}));
    Packet p = packetOf(out.bytes);
    EXPECT_EQ(readUInt8(p), 0xAB);
    EXPECT_EQ(readUInt16(p), 0x1234);
    EXPECT_EQ(readUInt32(p), 0xDEADBEEFu);
}

// The 16-bit count is in UTF-8 bytes plus the closing zero, not in characters: U+00E9 is one
// UTF-16 unit but two bytes, so its count is 3.
TEST(Codec, TextsGoOutAsUtf8WithTheirZeroCounted) {
    const struct {
        std::u16string text;
        Bytes wire;
    } cases[] = {
        {u"", {0x01, 0x00, 0x00}},
        {u"smb", {0x04, 0x00, 0x73, 0x6D, 0x62, 0x00}},
        {u"\u00E9", {0x03, 0x00, 0xC3, 0xA9, 0x00}},
    };
    for (const auto& c : cases) {
        MemoryOutput out;
        writeText(out, c.text);
        EXPECT_EQ(out.bytes, c.wire);
        Packet p = packetOf(c.wire);
        EXPECT_EQ(readText(p), c.text);
    }
}

// The count alone decides how much is consumed, and the first zero only ends the text. With count
// 3 and 'a', 0, 'b' the result is "a", yet the 'b' is read too, so the next field starts at the
// right place. A missing zero is accepted.
TEST(Codec, ReceivedTextsEndAtTheirFirstZero) {
    const struct {
        Bytes wire;
        std::u16string text;
    } cases[] = {
        {{0x00, 0x00}, u""},
        {{0x03, 0x00, 'a', 'b', 0x00}, u"ab"},
        {{0x02, 0x00, 'a', 'b'}, u"ab"},
        {{0x03, 0x00, 'a', 0x00, 'b'}, u"a"},
    };
    for (const auto& c : cases) {
        Packet p = packetOf(c.wire);
        EXPECT_EQ(readText(p), c.text);
        EXPECT_EQ(p.remaining(), 0u);
    }
}

TEST(Codec, TextTooLongForItsCountIsRefusedAndNothingWritten) {
    MemoryOutput out;
    // 65535 letters and the zero make 65536, one more than a 16-bit count holds; 65534 letters
    // make exactly 65535. The output stays empty because a count already sent could not be taken
    // back.
    EXPECT_EQ(ioCode([&] { writeText(out, std::u16string(65535, u'a')); }), errorTextTooLong);
    EXPECT_TRUE(out.bytes.empty());
    writeText(out, std::u16string(65534, u'a'));
    EXPECT_EQ(out.bytes.size(), 2u + 65535u);
}

TEST(Codec, ReadPastTheEndThrowsCode34AndConsumesNothing) {
    qv::test::TraceCapture<char16_t> capture;
    Packet p = packetOf({0x01, 0x02, 0x03});
    EXPECT_EQ(ioCode([&] { readUInt32(p); }), errorReadPastEnd);
    EXPECT_EQ(p.readPosition(), 0u);
    // The failed four-byte read left the position at 0, so this read still gets bytes 01 02. It
    // succeeds and therefore adds no trace line.
    EXPECT_EQ(readUInt16(p), 0x0201);
    EXPECT_EQ(capture.sink.lines, (std::vector<std::u16string>{u"Packet:: read failed"}));
}

TEST(Codec, NestedPackets) {
    // An empty nested packet is valid, and reading from it throws at once.
    Packet outer = packetOf({0, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB, 0xCC});
    Packet nested;
    readPacket(outer, nested);
    EXPECT_EQ(nested.size(), 0u);
    EXPECT_EQ(ioCode([&] { readUInt8(nested); }), errorReadPastEnd);
    // The same target is used again after a failed read. The new content must replace the old and
    // start at position 0. Count 2 takes AA BB, which leaves CC to the outer packet.
    readPacket(outer, nested);
    EXPECT_EQ(nested.readPosition(), 0u);
    EXPECT_EQ(readUInt16(nested), 0xBBAA);
    EXPECT_EQ(readUInt8(outer), 0xCC);

    // A count beyond what the packet holds throws before anything is allocated for it.
    Packet lying = packetOf({0xFF, 0xFF, 0xFF, 0xFF, 0x01});
    EXPECT_EQ(ioCode([&] { readPacket(lying, nested); }), errorReadPastEnd);
}

TEST(Codec, RemoveDeviceActionFlagsUseTheLowByte) {
    Packet p = packetOf({0x01, 0x01, 0x00, 0x00});
    // The four bytes read as 0x00000101. The mask drops the second byte and leaves 1.
    EXPECT_EQ(readUInt32(p) & 0xFF, 1u);
}

// A frame of device 7 with the given length, its whole payload present.
Bytes frameOfLength(std::uint32_t length) {
    // Length counts the whole frame: one code byte, four length bytes and four device bytes come
    // before the payload. It must be at least 9 here, or the writes below run past the vector.
    Bytes frame(length, 0x5A);
    frame[0] = 0;
    for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    frame[5] = 7;
    frame[6] = frame[7] = frame[8] = 0;
    return frame;
}

TEST(Codec, FrameLengths) {
    // 13 is the nine header bytes plus a four-byte payload. This frame follows each tested one to
    // show where the reader stopped.
    const Bytes next = {2, 13, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0};  // RemoveDevice of device 5
    const struct {
        const char* what;
        Bytes frame;
        int error;  // 0: decodes
        std::uint32_t payload;
    } cases[] = {
        {"length 9: empty payload", {0, 9, 0, 0, 0, 7, 0, 0, 0}, 0, 0},
        {"length 8: refused", {0, 8, 0, 0, 0, 7, 0, 0, 0}, errorInvalidData, 0},
        {"payload shorter than its fields", {0, 11, 0, 0, 0, 7, 0, 0, 0, 0xEE, 0xEE}, 0, 2},
        {"over the limit: dropped in pieces", {}, errorInvalidData, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes frame = c.frame;
        // An empty entry in the table asks for this large frame. Less its nine header bytes, the
        // payload is maxPacketSize + 1.
        if (frame.empty()) frame = frameOfLength(maxPacketSize + 10);  // one byte over the limit
        Packet in = packetOf(concat({frame, next}));
        Message m;
        EXPECT_EQ(ioCode([&] { readMessage(in, m); }), c.error);
        if (c.error == 0) {
            EXPECT_EQ(m.deviceId, 7u);
            EXPECT_EQ(m.payload.size(), c.payload);
        }
        if (c.error == errorInvalidData && frame.size() < 10) continue;  // a short length leaves the stream where it is
        // The whole frame is consumed: the next frame starts at the right byte.
        readMessage(in, m);
        EXPECT_EQ(m.code, MessageCode::RemoveDevice);
        EXPECT_EQ(m.deviceId, 5u);
        EXPECT_EQ(readUInt32(m.payload), 1u);
    }
}

// In these cases the length is 16 plus the name's UTF-16 units, while the wire takes 18 plus its
// UTF-8 bytes. U+00C4 with a colon is two units but three bytes, giving 18 and 21. A change to
// either sum shows up here.
TEST(Codec, RepliesCarryTheirComputedLength) {
    const struct {
        std::u16string localName;
        std::uint32_t length;
        std::size_t wireSize;
    } cases[] = {
        {u"X:", 18, 20}, {u"", 16, 18}, {u"\u00C4:", 18, 21},  // the length counts UTF-16 units, the wire UTF-8 bytes
    };
    for (const auto& c : cases) {
        const AddReply reply(4, 0, c.localName, 1, 0x01020304);
        EXPECT_EQ(reply.length(), c.length);
        MemoryOutput out;
        writeAddReply(out, reply);
        ASSERT_EQ(out.bytes.size(), c.wireSize);
        EXPECT_EQ(out.bytes[0], 1);
        EXPECT_EQ(out.bytes[1], c.length);
        EXPECT_EQ(out.bytes[5], 4);
        // Counted from the end because the name before it varies in size: the byte 1, then
        // 0x01020304 with its low byte first.
        EXPECT_EQ(Bytes(out.bytes.end() - 5, out.bytes.end()), (Bytes{1, 4, 3, 2, 1}));
    }
    MemoryOutput out;
    writeAddReply(out, AddReply(1, 0, u"X:", 1, 0));
    EXPECT_EQ(out.bytes, (Bytes{1, 18, 0, 0, 0, 1, 0, 0, 0, 0, 3, 0, 'X', ':', 0, 1, 0, 0, 0, 0}));

    MemoryOutput removed;
    // This reply has no text, so its length of 10 equals its size: nine header bytes and the
    // one-byte result.
    writeReply(removed, Reply(MessageCode::RemoveDeviceReply, 0x0102, 2));
    EXPECT_EQ(removed.bytes, (Bytes{3, 10, 0, 0, 0, 0x02, 0x01, 0, 0, 2}));
}

TEST(Codec, InitMessageBytes) {
    InitMessage smb;
    smb.entries.push_back({u"smb", {0}});
    MemoryOutput out;
    writeInit(out, smb);
    EXPECT_EQ(out.bytes, (Bytes{0x01, 0x00, 0x01, 0x00, 0x04, 0x00, 0x73, 0x6D, 0x62, 0x00, 0x01, 0x00, 0x00}));

    // The client reads it back as it was written; a message cut short throws.
    Packet back = packetOf(out.bytes);
    const InitMessage read = readInit(back);
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].name, u"smb");
    EXPECT_EQ(read.entries[0].data, Bytes{0});
    EXPECT_EQ(back.remaining(), 0u);
    // Only the entry's data byte is missing, while its count still says 1, so the read fails at
    // the very last field.
    Packet cut = packetOf(Bytes(out.bytes.begin(), out.bytes.end() - 1));
    EXPECT_EQ(ioCode([&] { readInit(cut); }), errorReadPastEnd);

    MemoryOutput empty;
    writeInit(empty, InitMessage{});
    EXPECT_EQ(empty.bytes, (Bytes{1, 0, 0, 0}));

    InitMessage tooMuch;
    // One byte more than the 16-bit data count can hold. The fields ahead of the entry must not go
    // out either, so the output has to stay empty.
    tooMuch.entries.push_back({u"big", Bytes(65536)});
    MemoryOutput refused;
    EXPECT_EQ(ioCode([&] { writeInit(refused, tooMuch); }), errorTextTooLong);
    EXPECT_TRUE(refused.bytes.empty());

    Packet reply = packetOf({1, 5});
    const InitReply r = readInitReply(reply);
    EXPECT_EQ(r.major, 1);
    EXPECT_EQ(r.minor, 5);
}

// '-' has the value 63 that '/' has in standard Base64, so "Pz8-" gives three 0x3F bytes.
// Characters outside the alphabet are skipped, even a zero byte, and only full groups of four
// yield output, with '=' filling a group. The decoded bytes are taken as UTF-8.
TEST(Codec, Base64WithTheProtocolAlphabet) {
    const struct {
        std::string base64;
        std::u16string text;
    } cases[] = {
        {"QUJD", u"ABC"},
        {"QQ==", u"A"},
        {"QUI=", u"AB"},
        {"Pz8-", u"???"},
        {"Pz8/", u""},  // '/' is not in the alphabet: the group stays incomplete
        {"QU\r\nJD", u"ABC"},
        {"w6k=", u"\u00E9"},
        {"QUJDRA", u"ABC"},  // the incomplete last group yields nothing
        {std::string("QU\0JD", 5), u"ABC"},
        {"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base64);
        Base64Buffer b;
        b.allocate(static_cast<std::uint32_t>(c.base64.size()));
        std::copy(c.base64.begin(), c.base64.end(), b.data());
        // Decoding must leave the buffer unchanged, because decodeSecret reads the same characters
        // next.
        EXPECT_EQ(b.decode(), c.text);
        EXPECT_EQ(b.decodeSecret().view(), c.text);
    }
}

TEST(Codec, SecretsMoveWithoutLeavingTheirTextBehind) {
    // Two lengths, because a short string usually sits inside the object and is copied by a move,
    // while a long one hands over its heap block. Both move construction and move assignment are
    // covered.
    for (const std::u16string text : {u"pw", u"a password longer than any short-string buffer"}) {
        SecretText first(std::u16string{text});
        SecretText second(std::move(first));
        EXPECT_EQ(second.view(), text);
        EXPECT_TRUE(first.view().empty());  // NOLINT(bugprone-use-after-move): a moved-from secret is empty
        SecretText third;
        third = std::move(second);
        EXPECT_EQ(third.view(), text);
        EXPECT_TRUE(second.view().empty());  // NOLINT(bugprone-use-after-move)
    }
}

TEST(Codec, WipingABufferZeroesItsBytesInPlace) {
    Packet p = packetOf(ascii("c2VjcmV0"));
    // Keeps the address to show that the wipe overwrites the same memory. A new block would leave
    // the old characters behind in the freed one.
    const std::uint8_t* before = p.data();
    p.wipe();
    EXPECT_EQ(p.data(), before);
    EXPECT_EQ(Bytes(p.data(), p.data() + p.size()), Bytes(8, 0));
}

TEST(Codec, Base64FieldTracesItsLengthButNeverItsBytes) {
    qv::test::TraceCapture<char16_t> capture;
    Packet p = packetOf(concat({{8, 0}, ascii("c2VjcmV0")}));  // "secret"
    Base64Buffer b;
    readBase64Buffer(p, b);
    EXPECT_EQ(b.decode(), u"secret");
    // The whole list is compared, so an extra line from reading or decoding, such as one with the
    // content, would fail the test.
    EXPECT_EQ(capture.sink.lines, (std::vector<std::u16string>{u"Base64Buffer length = 8"}));
}

TEST(Codec, UriAccessors) {
    const struct {
        std::u16string uri, scheme, host, file;
    } cases[] = {
        {u"smb://server/share", u"smb", u"server", u"share"},
        {u"smb://server/share?x", u"smb", u"server", u"share"},
        {u"smb://server", u"smb", u"", u"smb://server"},
        {u"SMB://server/share", u"SMB", u"server", u"share"},
        {u"smb://server/share/dir", u"smb", u"server", u"share/dir"},
        {u"noscheme", u"", u"", u"noscheme"},
        {u"", u"", u"", u""},
    };
    // The host needs a '/' after it: without one, it is empty and the file is the whole text. A
    // '?' ends the file, and the scheme keeps its case.
    for (const auto& c : cases) {
        const Uri uri(c.uri);
        EXPECT_EQ(uri.scheme(), c.scheme) << std::string(c.uri.begin(), c.uri.end());
        EXPECT_EQ(uri.host(), c.host) << std::string(c.uri.begin(), c.uri.end());
        EXPECT_EQ(uri.file(), c.file) << std::string(c.uri.begin(), c.uri.end());
    }
}

}  // namespace
}  // namespace qv::dm::test
