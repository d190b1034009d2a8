#pragma once
// The addin's options, in FreeRDP's channel argument form:
//   /vc:qvdmp,user:NAME,credentials:FILE,share:H=smb://server/share,...
// One share: option per drive; its letter may be followed by + or - (search
// up or down from it when it is taken) and by :DISPLAY NAME.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/protocol/ClientSession.h"
#include "support/error/Expected.h"

namespace qv::dm::client {

struct AddinOptions {
    std::string user;                            // empty: no credentials are sent
    std::optional<std::string> credentialsFile;  // absent with a user: the password is asked for
    std::vector<Share> shares;
    bool help = false;
};

// The usage text the addin logs for "help" and with every option error.
extern const char addinUsage[];

// The arguments after the channel's own name; an error names the bad option.
Expected<AddinOptions, std::string> parseAddinOptions(std::span<const std::string_view> arguments);

}  // namespace qv::dm::client
