#pragma once
// One share as a user names it, in the form both clients take: the drive
// L, L+ or L- (from L up or down to the next free letter when L is taken),
// optionally followed by :DISPLAY NAME, and the share's smb://server/share
// URI. The display name defaults to the share's name.

#include <string>
#include <string_view>

#include "client/protocol/ClientSession.h"
#include "support/error/Expected.h"

namespace qv::dm::client {

// The error says what is wrong, without naming the option it came from.
Expected<Share, std::string> parseShare(std::string_view drive, std::string_view uri);

}  // namespace qv::dm::client
