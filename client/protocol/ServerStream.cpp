#include "client/protocol/ServerStream.h"

#include <algorithm>

#include "driveagent/codec/AgentException.h"
#include "driveagent/codec/Codec.h"
#include "support/format/Format.h"

namespace qv::dm::client {

namespace {

// An input over bytes already received; it never copies them.
class SpanInput : public Input {
public:
    explicit SpanInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint32_t read(std::uint8_t* destination, std::uint32_t n) override {
        if (n > bytes_.size() - position_) throw IoException(errorReadPastEnd);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), n, destination);
        position_ += n;
        return n;
    }
    std::optional<std::uint32_t> remaining() const override {
        return static_cast<std::uint32_t>(bytes_.size() - position_);
    }
    std::size_t position() const { return position_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

std::uint32_t littleEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

void ServerStream::append(std::span<const std::uint8_t> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void ServerStream::clear() {
    buffer_.clear();
    buffer_.shrink_to_fit();
}

void ServerStream::consume(std::size_t n) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
}

DroppedBytes ServerStream::dropAll(std::string reason) {
    DroppedBytes dropped{buffer_.size(), std::move(reason)};
    buffer_.clear();
    return dropped;
}

// A header that a reply of the agent has is read as that reply; anything else
// is taken as an InitMessage when one is due or the bytes start like one (an
// agent that started again sends it between replies). The two cannot be
// confused: an InitMessage read as a header has a length no reply has.
std::optional<ServerMessage> ServerStream::next(bool expectInit) {
    if (buffer_.empty()) return std::nullopt;
    if (buffer_.size() < 5) return expectInit ? takeInit() : std::nullopt;
    if (const auto size = frameSize()) return takeFrame(*size);
    if (expectInit || buffer_[0] == protocolMajor) {
        if (auto init = takeInit()) return init;
        if (buffer_.size() <= maxInitSize) return std::nullopt;  // not whole yet
        return dropAll(format("no InitMessage in %u bytes", static_cast<unsigned>(buffer_.size())));
    }
    return dropAll(format("bad frame header (code %u, length %u)", buffer_[0], littleEndian32(&buffer_[1])));
}

// The InitMessage at the front, when it is whole; it reads only what it needs.
std::optional<ServerMessage> ServerStream::takeInit() {
    SpanInput in(buffer_);
    try {
        InitMessage message = readInit(in);
        consume(in.position());
        return message;
    } catch (const IoException&) {
        return std::nullopt;  // the only failure of an input over memory: not whole yet
    }
}

// A RemoveDeviceReply is 10 bytes. An AddDeviceReply is as long as its
// fields: its header counts the local name in UTF-16 code units, not in the
// UTF-8 bytes that follow, so the frame is measured by its text's count.
std::optional<std::size_t> ServerStream::frameSize() const {
    if (buffer_.size() < MessageHeader::size()) {
        // Enough to tell a reply's header from anything else, not its size yet.
        const std::uint8_t code = buffer_[0];
        const std::uint32_t length = littleEndian32(&buffer_[1]);
        const bool remove =
            code == static_cast<std::uint8_t>(MessageCode::RemoveDeviceReply) && length == removeReplySize;
        const bool add = code == static_cast<std::uint8_t>(MessageCode::AddDeviceReply) &&
                         length >= minAddReplyLength && length <= minAddReplyLength + 0xFFFF;
        return remove || add ? std::optional<std::size_t>(0) : std::nullopt;
    }
    const std::uint8_t code = buffer_[0];
    const std::uint32_t length = littleEndian32(&buffer_[1]);
    if (code == static_cast<std::uint8_t>(MessageCode::RemoveDeviceReply))
        return length == removeReplySize ? std::optional<std::size_t>(removeReplySize) : std::nullopt;
    if (code != static_cast<std::uint8_t>(MessageCode::AddDeviceReply) || length < minAddReplyLength ||
        length > minAddReplyLength + 0xFFFF)
        return std::nullopt;
    if (buffer_.size() < addReplyTextAt + 2) return 0;  // not enough to tell yet
    const std::size_t text = buffer_[addReplyTextAt] | buffer_[addReplyTextAt + 1] << 8;
    return addReplyTextAt + 2 + text + 1 + 4;
}

std::optional<ServerMessage> ServerStream::takeFrame(std::size_t size) {
    if (size == 0 || buffer_.size() < size) return std::nullopt;
    Message message;
    message.code = static_cast<MessageCode>(buffer_[0]);
    message.length = littleEndian32(&buffer_[1]);
    message.deviceId = littleEndian32(&buffer_[5]);
    message.payload.assign(buffer_.data() + MessageHeader::size(),
                           static_cast<std::uint32_t>(size - MessageHeader::size()));
    consume(size);
    return message;
}

}  // namespace qv::dm::client
