/*
 * Builds a Share from a drive text and a URI. The drive text is eaten from the front, letter,
 * sign, then name, and the URI is checked last, since it also supplies the default name.
 */
#include "client/options/ShareOption.h"

#include "driveagent/codec/Uri.h"
#include "support/text/AsciiCase.h"
#include "support/text/Utf.h"

namespace qv::dm::client {

Expected<Share, std::string> parseShare(std::string_view drive, std::string_view uri) {
    Share share;
    share.uri = toUtf16(uri);
    // Clearing bit 0x20 turns 'h' (0x68) into 'H' (0x48). Only letters can land in A to Z this
    // way. An empty drive becomes '\0' and is refused, so the remove_prefix below has a character
    // to take.
    const char letter = drive.empty() ? '\0' : static_cast<char>(drive[0] & ~0x20);  // upper case
    if (letter < 'A' || letter > 'Z') return Unexpected(std::string("the drive is not A to Z"));
    share.letter = static_cast<char16_t>(letter);
    drive.remove_prefix(1);
    if (!drive.empty() && (drive[0] == '+' || drive[0] == '-')) {
        share.search = drive[0] == '+' ? Share::Search::Up : Share::Search::Down;
        drive.remove_prefix(1);
    }
    if (!drive.empty()) {
        // After the sign just :NAME may follow; "H:" with no name is refused.
        if (drive[0] != ':' || drive.size() == 1) return Unexpected(std::string("expected LETTER[+|-][:NAME]=URI"));
        share.displayName = toUtf16(drive.substr(1));
    }
    const Uri parsed(share.uri);
    if (asciiLower(std::u16string_view(parsed.scheme())) != u"smb" || parsed.host().empty() || parsed.file().empty())
        return Unexpected(std::string("the URI is not smb://server/share"));
    // The URI's share part was found non-empty above, so a returned Share has a display name.
    if (share.displayName.empty()) share.displayName = parsed.file();
    return share;
}

}  // namespace qv::dm::client
