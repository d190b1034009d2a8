#pragma once
// What the peer tool takes from the system it runs on: the session it plays
// the client of, where the agent's channel is (a socket path on Linux, a
// loopback TCP endpoint on Windows), and signalling the session events.

#include <cstdint>
#include <optional>
#include <string>

namespace qv::dm::peer {

// Line by line, so that a test reading the output sees each step as it ends.
void unbufferOutput();
std::uint32_t defaultSessionId();
// The channel the agent connects to; nullopt with the reason printed when there is none.
std::optional<std::string> defaultChannelAddress(std::uint32_t sessionId);
// Signals the named session event; prints what happened; true when it was delivered.
bool signalSessionEvent(const std::u16string& eventName, const std::string& what);

}  // namespace qv::dm::peer
