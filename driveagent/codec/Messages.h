#pragma once
// The messages of the drive-mapping protocol: the frame header, a received
// frame, the replies the agent sends, the device description inside an
// AddDevice and the two messages of the version handshake.

#include <cstdint>
#include <string>
#include <vector>

#include "driveagent/QVDMP.h"
#include "driveagent/codec/Buffer.h"
#include "driveagent/codec/Uri.h"

namespace qv::dm {

struct MessageHeader {
    MessageCode code = MessageCode::AddDevice;
    std::uint32_t length = 0;  // the whole frame, header included
    std::uint32_t deviceId = 0;

    // The encoded size of the header.
    static constexpr std::uint32_t size() { return 9; }
};

// A received frame: its header and the length - 9 payload bytes that followed it.
// The payload is wiped when it goes: an AddDevice carries credentials.
struct Message : MessageHeader {
    Message() = default;
    ~Message() { payload.wipe(); }
    Message(Message&&) noexcept = default;
    Message& operator=(Message&&) noexcept = default;

    Packet payload;
};

// A device reply (RemoveDeviceReply): header and result byte.
class Reply {
public:
    Reply(MessageCode code, std::uint32_t deviceId, std::uint8_t result);
    virtual ~Reply() = default;

    // The length the header carries.
    virtual std::uint32_t length() const { return MessageHeader::size() + 1; }

    MessageHeader header;
    std::uint8_t result;
};

// AddDeviceReply. Its length counts localName in UTF-16 code units, not in the
// UTF-8 bytes that go on the wire; peers rely on the value as computed.
class AddReply : public Reply {
public:
    AddReply(std::uint32_t deviceId, std::uint8_t result, std::u16string localName, std::uint8_t flag,
             std::uint32_t value);

    std::uint32_t length() const override;

    std::u16string localName;
    std::uint8_t flag;
    std::uint32_t value;
};

// The data holds credentials: it is wiped when it goes.
struct Authentication {
    Authentication() = default;
    ~Authentication() { data.wipe(); }
    Authentication(Authentication&&) noexcept = default;
    Authentication& operator=(Authentication&&) noexcept = default;

    std::uint8_t type = 0;
    Packet data;
};

// The remote resource an AddDevice describes.
struct DeviceRecord {
    std::uint32_t reserved = 0;
    Uri uri;
    Packet data;
    Authentication auth;
};

struct InitMessage {
    struct Entry {
        std::u16string name;
        std::vector<std::uint8_t> data;
    };
    std::uint8_t major = protocolMajor;
    std::uint8_t minor = protocolMinor;
    std::vector<Entry> entries;
};

struct InitReply {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
};

}  // namespace qv::dm
