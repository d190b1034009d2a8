/*
 * Reads a user name and password from a small private file of "key = value" lines. readPrivateFile
 * checks the file and returns its text, which is walked line by line through views; what is kept
 * is copied into Credentials. A password line is required, a username line is not: the caller has
 * to deal with an empty user.
 */
#include "client/freerdp/CredentialsFile.h"

#include <string_view>

#include "client/linux/PrivateFile.h"
#include "support/format/Format.h"

namespace qv::dm::client {

namespace {

// A credentials file is a few lines; anything longer is not one.
constexpr std::size_t maxFileSize = 4096;

// Taking \r off as well lets files with Windows line ends read the same. A value therefore cannot
// begin or end with blanks.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

Expected<Credentials, std::string> readCredentialsFile(const std::string& path, uid_t owner) {
    auto read = readPrivateFile("credentials file", path, owner, maxFileSize);
    if (!read) return Unexpected(read.error());
    // Must outlive the loop: rest, current, key and value are views into it.
    const SecretUtf8 contents = std::move(*read);

    Credentials credentials;
    // Kept apart from the password itself, so that a line "password =" counts as an empty password
    // given.
    bool havePassword = false;
    std::string_view rest = contents.view();
    for (unsigned line = 1; !rest.empty(); ++line) {
        const auto end = rest.find('\n');
        const std::string_view current = trimmed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (current.empty() || current[0] == '#' || current[0] == ';') continue;
        const auto equals = current.find('=');
        const std::string_view key = trimmed(current.substr(0, equals));
        // The message gives the line's number and not its text, which may be part of a password.
        if (equals == std::string_view::npos || (key != "username" && key != "password" && key != "domain"))
            return Unexpected(
                format("credentials file %s, line %u: expected username = NAME or password = SECRET", path, line));
        // Just the first equals sign separates, so "password = a=b" gives "a=b".
        const std::string_view value = trimmed(current.substr(equals + 1));
        if (key == "username") {
            credentials.user = value;
        } else if (key == "password") {
            credentials.password = SecretUtf8(std::string(value));
            havePassword = true;
        }
        // domain: smbclient's files may name one; SMB URIs of the shares carry none here.
    }
    if (!havePassword) return Unexpected(format("credentials file %s has no password line", path));
    return credentials;
}

}  // namespace qv::dm::client
