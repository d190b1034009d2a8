#pragma once
// Names and numbers shared by the units of the drive-mapping agent: the channel
// name, the message codes of the wire protocol, the event ids of the agent's
// message table and the limits the agent puts on what a peer may send.

#include <cstdint>

namespace qv::dm {

// The static virtual channel between the session and the remote client.
inline constexpr char channelName[] = "QVDMP";

// The protocol version the agent announces and the major version it accepts.
inline constexpr std::uint8_t protocolMajor = 1;
inline constexpr std::uint8_t protocolMinor = 0;

// The code byte of a frame.
enum class MessageCode : std::uint8_t {
    AddDevice = 0,
    AddDeviceReply = 1,
    RemoveDevice = 2,
    RemoveDeviceReply = 3,
};

// Event ids of the agent's message table (Windows message-table layout: the
// top bits carry the severity the text was written for).
namespace events {
inline constexpr std::uint32_t providerNotFound = 0x80000006;    // "Failed to find service provider for \"%1\""
inline constexpr std::uint32_t unknownDeviceClass = 0x80000008;  // "Unknown device class"
inline constexpr std::uint32_t removeProviderNotFound =
    0x80000009;                                                   // "Failed to find service provider for remove device"
inline constexpr std::uint32_t channelCreateFailed = 0xC0000001;  // "Failed to create the server channel"
inline constexpr std::uint32_t notTerminalServer = 0xC0000002;    // "Not a terminal server box"
inline constexpr std::uint32_t channelInitFailed = 0xC0000003;    // "Failed to initialise the channel"
inline constexpr std::uint32_t ioException = 0xC0000004;          // "Caught an exception from the io layer \"%1\""
// "The socket \"%1\" of the virtual channel belongs to \"%2\" instead of the session's user: the channel is not opened"
inline constexpr std::uint32_t channelSocketRefused = 0xC0000019;
inline constexpr std::uint32_t settingsDistrusted =
    0xC000001A;  // "The settings in \"%1\" are not used: %2 can change them"
}  // namespace events

// The length of one virtual channel chunk: the size of each channel buffer.
inline constexpr std::uint32_t channelChunkSize = 1600;

// How long one polling step waits for channel data or a session event.
inline constexpr int pollTimeoutMs = 100;

// The most the agent allocates for one frame's payload or one nested packet.
// The protocol itself sets no bound; a longer frame is read and dropped.
inline constexpr std::uint32_t maxPacketSize = 16u * 1024u * 1024u;

}  // namespace qv::dm
