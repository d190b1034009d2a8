#pragma once
// The shares of a Windows user, from two lists of named values: the machine's
// defaults and the user's own (in the registry, one value per drive). A
// value's name is the drive (H, H+, H-, H:Home, H+:Home) and its text the
// share's URI. The user's value for a letter replaces the machine's; a value
// with an empty text takes the letter's drive away. A value that does not
// read is left out with a line that says why.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/protocol/ClientSession.h"
#include "support/error/Expected.h"

namespace qv::dm::client {

struct ShareValue {
    std::u16string name;
    std::optional<std::u16string> text;  // nullopt: the value holds no text (a number, binary data)
};

struct ShareSettings {
    std::vector<Share> shares;       // in the order of their letters
    std::vector<std::string> lines;  // one per value left out
};

// Each list comes with the place it was read from, which its lines name.
ShareSettings readShareSettings(std::span<const ShareValue> machine, std::string_view machinePlace,
                                std::span<const ShareValue> user, std::string_view userPlace);

// The login stored for a server: null for none, or why the stored one cannot be used.
using LoginLookup = std::function<Expected<std::shared_ptr<const Login>, std::string>(std::u16string_view server)>;

// Gives each share the login of its URI's server, looked up once per server
// (letter case ignored). A share whose server's login cannot be used is left
// out with a line: it is not asked for without one.
void attachLogins(ShareSettings& settings, const LoginLookup& lookup);

}  // namespace qv::dm::client
