/*
 * Fills in the reply headers at construction; localName changed afterwards does not update
 * header.length.
 */
#include "driveagent/codec/Messages.h"

namespace qv::dm {

Reply::Reply(MessageCode code, std::uint32_t deviceId, std::uint8_t result) : result(result) {
    header.code = code;
    header.deviceId = deviceId;
    header.length = Reply::length();
}

AddReply::AddReply(std::uint32_t deviceId, std::uint8_t result, std::u16string localName, std::uint8_t flag,
                   std::uint32_t value)
    : Reply(MessageCode::AddDeviceReply, deviceId, result), localName(std::move(localName)), flag(flag), value(value) {
    // Replaces the plain reply's length, set by the base constructor before localName existed.
    header.length = AddReply::length();
}

std::uint32_t AddReply::length() const {
    // The name "Z:" gives 9 + 1 + 2 + 6 = 18.
    return MessageHeader::size() + 1 + static_cast<std::uint32_t>(localName.size()) + 6;
}

}  // namespace qv::dm
