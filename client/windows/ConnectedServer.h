#pragma once
// The RDP server the client has connected to, as its CHANNEL_EVENT_CONNECTED
// event names it: a zero-terminated string in at most dataLength bytes. The
// character type is not documented (FreeRDP gives 8-bit text): a string
// whose second byte is zero is read as UTF-16, since no host name's first
// character is a zero byte.

#include <cstdint>
#include <string>

namespace qv::dm::client::win32 {

// Empty when there is no name, or none as long as a host name can be.
std::u16string connectedServerName(const void* data, std::uint32_t dataLength);

}  // namespace qv::dm::client::win32
