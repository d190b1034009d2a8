#pragma once
// Where the drive-mapping agent's channel socket and session events live on
// Linux, and the session id it runs in. Shared with the peer tool.
//
//   runtime directory  $XDG_RUNTIME_DIR/quorvane; created 0700, refused unless
//                      it is a directory of ours that nobody else may enter.
//                      When XDG_RUNTIME_DIR is unset: ${TMPDIR:-/tmp}/quorvane-<uid>-XXXXXX,
//                      made by mkdtemp, so that no other user can guess the
//                      name and occupy it first
//   events             <runtime>/events/<event file name>
//   channel socket     $QUORVANE_CHANNEL_SOCKET, else <runtime>/<channel>-<session>.sock
//   session id         $QUORVANE_SESSION_ID, else the display number of
//                      $DISPLAY (":10.0" gives 10), else 0

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::dm::platform::linux_ {

// Makes the directory (0700) when missing and accepts it only when it is a
// directory of ours that nobody else may enter; nullopt (errno set) otherwise.
std::optional<std::string> privateDirectory(const std::string& path);

// The directory, created when missing; nullopt (errno set) when it is unsafe or cannot be made.
std::optional<std::string> runtimeDirectory();

// The runtime directory without XDG_RUNTIME_DIR, in parent: every process of
// the user finds the same one again, the first (by name) quorvane-<uid>-*
// that is a directory of ours nobody else may enter; entries of that name that
// belong to anybody else are passed over. None there: mkdtemp makes one.
std::optional<std::string> fallbackRuntimeDirectory(const std::string& parent);
std::optional<std::string> eventsDirectory();

// The file name of a named event: "Global\" or "Local\" is dropped and every
// character outside A-Z a-z 0-9 . _ - becomes '_' (Global\QVDMP-3-Disconnect
// gives QVDMP-3-Disconnect).
std::string eventFileName(std::u16string_view eventName);

// The explicit socket path of QUORVANE_CHANNEL_SOCKET, when set and not empty.
std::optional<std::string> configuredSocketPath();
// The socket of a channel: the configured path or the per-session default.
std::optional<std::string> channelSocketPath(std::string_view channel, std::uint32_t sessionId);

std::uint32_t sessionIdFromEnvironment();

}  // namespace qv::dm::platform::linux_
