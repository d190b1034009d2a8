/*
 * Turns the channel's argument strings into an AddinOptions, or into an error text at the first
 * argument that does not fit. Arguments are split at their first colon into key and value. A share
 * value goes on to parseShareOption, which cuts it at the equals sign and leaves the letter, the
 * name and the URI to parseShare. Nothing is opened or asked for here: a credentials file is just
 * noted by its path.
 */
#include "client/freerdp/AddinOptions.h"

#include "client/options/ShareOption.h"
#include "support/text/Utf.h"

namespace qv::dm::client {

const char addinUsage[] =
    "qvdmp: connects this machine's SMB shares as drives of the xrdp session (the session runs qvdmp)\n"
    "  /vc:qvdmp,OPTION,OPTION,...\n"
    "  share:L=URI             the share URI (smb://server/share) as drive L: (A to Z); repeat per drive\n"
    "  share:L+=URI            drive L:, or the next free letter up to Z: when L: is taken (L- searches down)\n"
    "  share:L:NAME=URI        ... shown in the session's file manager as NAME (default: the share's name)\n"
    "  user:NAME               the user name for the shares (no user: the session user's own credentials)\n"
    "  credentials:FILE        a file with 'username = NAME' and 'password = SECRET' lines, mode 0600 and\n"
    "                          owned by you; without it the password is asked for on the terminal\n"
    "  help                    this text\n"
    "  The password is never taken from the command line or the environment.\n";

namespace {

Expected<Share, std::string> parseShareOption(std::string_view option) {
    const auto equals = option.find('=');
    // With the equals sign first there would be no drive to read. Later ones stay in the URI, so a
    // display name cannot hold one.
    if (equals == std::string_view::npos || equals == 0)
        return Unexpected("share:" + std::string(option) + ": expected LETTER=URI");
    auto share = parseShare(option.substr(0, equals), option.substr(equals + 1));
    if (!share) return Unexpected("share:" + std::string(option) + ": " + share.error());
    return share;
}

}  // namespace

Expected<AddinOptions, std::string> parseAddinOptions(std::span<const std::string_view> arguments) {
    AddinOptions options;
    for (const std::string_view argument : arguments) {
        const auto colon = argument.find(':');
        const std::string_view key = argument.substr(0, colon);
        const std::string_view value =
            colon == std::string_view::npos ? std::string_view() : argument.substr(colon + 1);
        // "help:" with a colon is not help, and "user:" with nothing after it is no user: both end
        // as unknown options.
        if (key == "help" && colon == std::string_view::npos) {
            options.help = true;
        } else if (key == "user" && !value.empty()) {
            options.user = value;
        } else if (key == "credentials" && !value.empty()) {
            options.credentialsFile = std::string(value);
        } else if (key == "share") {
            auto share = parseShareOption(value);
            if (!share) return Unexpected(share.error());
            // Letters are compared as asked for, already upper case, so h and H+ clash even though
            // the search might have moved one of them.
            for (const Share& other : options.shares)
                if (other.letter == share->letter)
                    return Unexpected("share:" + std::string(value) + ": drive " +
                                      toUtf8(std::u16string(1, other.letter)) + ": is named twice");
            options.shares.push_back(std::move(*share));
        } else if (key == "password" || key == "pass" || key == "p") {
            // The argument is left out of this message, so a password given in it is not repeated
            // in the log.
            return Unexpected("the password is never an option: use credentials:FILE or type it when asked");
        } else {
            return Unexpected("unknown option " + std::string(argument));
        }
    }
    if (options.shares.empty() && !options.help) return Unexpected("no share: option");
    return options;
}

}  // namespace qv::dm::client
