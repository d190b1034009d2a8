#pragma once
// The messages the remote client sends to the agent, encoded byte for byte:
// the InitReply, AddDevice frames (with the SMB provider's options and
// credentials) and RemoveDevice frames. The peer tool, the FreeRDP addin and
// the tests all build their frames here.

#include <cstdint>
#include <string>
#include <vector>

#include "driveagent/codec/SecretText.h"

namespace qv::dm::client {

struct AddDeviceFrame {
    std::uint32_t deviceId = 1;
    std::u16string uri = u"smb://server/share";
    std::u16string deviceName = u"X";
    std::u16string displayName = u"share";
    std::uint32_t deviceClass = 9;
    std::uint32_t characteristics = 0;
    std::uint8_t accessFlags = 0;
    std::string user;  // credentials are sent (type 1) when user is not empty
    SecretUtf8 password;
    bool force = false;
    std::u16string alternativeName;  // empty: none
    bool search = false;
    bool searchUp = false;
    std::u16string dosName;      // empty: none
    std::uint32_t truncate = 0;  // bytes cut off the end of the payload (length adjusted)
};

std::vector<std::uint8_t> encodeInitReply(std::uint8_t major, std::uint8_t minor);
// The frame carries the password in base64: the caller wipes it (wipeBytes)
// once it has been sent. Every copy made on the way is wiped here.
std::vector<std::uint8_t> encodeAddDevice(const AddDeviceFrame& frame);
std::vector<std::uint8_t> encodeRemoveDevice(std::uint32_t deviceId, std::uint32_t actionFlags);

// Base64 with the protocol's alphabet ('-' in place of '/').
std::string encodeBase64(std::string_view bytes);

}  // namespace qv::dm::client
