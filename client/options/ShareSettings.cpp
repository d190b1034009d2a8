/*
 * Merges two lists of named values into one set of shares, then gives those shares their logins.
 * readLayer turns a list into a map by drive letter, and readShareSettings lays the user's map
 * over the machine's. attachLogins runs afterwards on the result and may thin it out. Values and
 * shares that are dropped leave a line in settings.lines, in the order they were met.
 */
#include "client/options/ShareSettings.h"

#include <map>

#include "client/options/ShareOption.h"
#include "driveagent/codec/Uri.h"
#include "support/text/AsciiCase.h"
#include "support/text/Utf.h"

namespace qv::dm::client {

namespace {

// The drive letter a value is about, upper case; nullopt when its name starts with no letter.
std::optional<char16_t> letterOf(std::u16string_view name) {
    if (name.empty()) return std::nullopt;
    const char16_t letter = name[0] >= u'a' && name[0] <= u'z' ? static_cast<char16_t>(name[0] - u'a' + u'A') : name[0];
    if (letter < u'A' || letter > u'Z') return std::nullopt;
    return letter;
}

// One list's values by letter; an empty optional marks a letter taken away.
using Layer = std::map<char16_t, std::optional<Share>>;

// A letter is claimed only by a value that reads, or by an empty one. So if "H" is refused for its
// URI, a later "H+" can still fill the letter, and a refused user value leaves the machine's drive
// in place.
Layer readLayer(std::span<const ShareValue> values, std::string_view place, std::vector<std::string>& lines) {
    Layer layer;
    for (const ShareValue& value : values) {
        const std::string refused = std::string(place) + " value \"" + toUtf8(value.name) + "\": ";
        const auto letter = letterOf(value.name);
        if (!letter) {
            lines.push_back(refused + "the drive is not A to Z; left out");
            continue;
        }
        if (layer.contains(*letter)) {
            lines.push_back(refused + "drive " + toUtf8(std::u16string(1, *letter)) + ": is named twice; left out");
            continue;
        }
        if (!value.text) {
            lines.push_back(refused + "not a text value; left out");
            continue;
        }
        // Stored and not skipped, so that the merge can tell "take H away" from "says nothing of
        // H". Just the letter counts here; the rest of the name is not checked.
        if (value.text->empty()) {
            layer.emplace(*letter, std::nullopt);
            continue;
        }
        // letterOf looked at the first character alone; parseShare reads the sign and display name
        // too.
        auto share = parseShare(toUtf8(value.name), toUtf8(*value.text));
        if (!share) {
            lines.push_back(refused + share.error() + "; left out");
            continue;
        }
        layer.emplace(*letter, std::move(*share));
    }
    return layer;
}

}  // namespace

ShareSettings readShareSettings(std::span<const ShareValue> machine, std::string_view machinePlace,
                                std::span<const ShareValue> user, std::string_view userPlace) {
    ShareSettings settings;
    Layer drives = readLayer(machine, machinePlace, settings.lines);
    // Overwrites the machine's entry, also with an empty optional: H set by the machine and empty
    // for the user ends as no H drive.
    for (auto& [letter, share] : readLayer(user, userPlace, settings.lines)) drives[letter] = std::move(share);
    // The map is sorted by letter, which gives the shares their order.
    for (auto& [letter, share] : drives)
        if (share) settings.shares.push_back(std::move(*share));
    return settings;
}

void attachLogins(ShareSettings& settings, const LoginLookup& lookup) {
    // Failures are remembered as well as logins, so a server is looked up once even when it has
    // several shares.
    std::map<std::u16string, Expected<std::shared_ptr<const Login>, std::string>> servers;
    std::vector<Share> kept;
    for (Share& share : settings.shares) {
        const std::u16string server = Uri(share.uri).host();
        auto found = servers.find(asciiLower(std::u16string_view(server)));
        // The key is in lower case, but the lookup gets the name as the first share for that
        // server spells it.
        if (found == servers.end())
            found = servers.emplace(asciiLower(std::u16string_view(server)), lookup(server)).first;
        // Just an error drops the share. A null login is a valid answer, and the share is kept
        // without one.
        if (!found->second) {
            settings.lines.push_back(toUtf8(std::u16string(1, share.letter)) +
                                     ": not asked for: " + found->second.error());
            continue;
        }
        share.login = *found->second;
        kept.push_back(std::move(share));
    }
    settings.shares = std::move(kept);
}

}  // namespace qv::dm::client
