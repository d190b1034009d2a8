#pragma once
// The agent's side of the channel as the client receives it: one byte stream,
// cut by the transport wherever it likes, that carries the agent's
// InitMessage and then its reply frames. Bytes are appended as they come and
// whole messages taken out one at a time. Memory stays bounded: no message
// the agent sends is longer than 64 KiB and a little, and bytes that make no
// sense (a header no reply has, an InitMessage longer than that) are dropped
// with the reason.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "driveagent/codec/Messages.h"

namespace qv::dm::client {

// Bytes that were thrown away, and why.
struct DroppedBytes {
    std::uint64_t count = 0;
    std::string reason;
};

using ServerMessage = std::variant<InitMessage, Message, DroppedBytes>;

class ServerStream {
public:
    static constexpr std::size_t removeReplySize = MessageHeader::size() + 1;
    // Where an AddDeviceReply's local name starts (after header and result),
    // and the least its header's length says (an empty name).
    static constexpr std::size_t addReplyTextAt = MessageHeader::size() + 1;
    static constexpr std::uint32_t minAddReplyLength = 16;
    // The longest InitMessage taken: far more entries than an agent has providers.
    static constexpr std::uint32_t maxInitSize = 64 * 1024;

    void append(std::span<const std::uint8_t> bytes);
    // The next whole message, or nullopt until more bytes arrive. expectInit
    // says that an InitMessage is due (no reply is).
    std::optional<ServerMessage> next(bool expectInit);
    // Forgets everything buffered (the channel closed).
    void clear();

    std::size_t buffered() const { return buffer_.size(); }

private:
    std::optional<ServerMessage> takeInit();
    std::optional<ServerMessage> takeFrame(std::size_t size);
    // The whole frame's size; 0 when more bytes must come to tell; nullopt for
    // a header no reply has. Needs the first 5 bytes.
    std::optional<std::size_t> frameSize() const;
    DroppedBytes dropAll(std::string reason);
    void consume(std::size_t n);

    std::vector<std::uint8_t> buffer_;
};

}  // namespace qv::dm::client
