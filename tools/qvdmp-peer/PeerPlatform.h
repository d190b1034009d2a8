#pragma once
// What the peer tool takes from the system it runs on: the session it plays
// the client of, where the agent's channel is (a socket path on Linux, a
// loopback TCP endpoint on Windows), signalling the session events, and
// reading a password file that only the caller can read.

#include <cstdint>
#include <optional>
#include <string>

#include "driveagent/codec/SecretText.h"
#include "support/error/Expected.h"

namespace qv::dm::peer {

// Line by line, so that a test reading the output sees each step as it ends.
void unbufferOutput();
std::uint32_t defaultSessionId();
// The channel the agent connects to; nullopt with the reason printed when there is none.
std::optional<std::string> defaultChannelAddress(std::uint32_t sessionId);
// Signals the named session event; prints what happened; true when it was delivered.
bool signalSessionEvent(const std::u16string& eventName, const std::string& what);
// The whole of a password file, refused with the reason when other users
// could read it or it is not the caller's own.
Expected<SecretUtf8, std::string> readPasswordFile(const std::string& path);

}  // namespace qv::dm::peer
