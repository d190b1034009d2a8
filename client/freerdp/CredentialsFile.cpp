#include "client/freerdp/CredentialsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "support/format/Format.h"
#include "support/platform/linux/UniqueFd.h"

namespace qv::dm::client {

namespace {

// A credentials file is a few lines; anything longer is not one.
constexpr std::size_t maxFileSize = 4096;

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string octal(unsigned mode) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + (mode & 7)));
        mode >>= 3;
    } while (mode != 0);
    return digits;
}

}  // namespace

Expected<Credentials, std::string> readCredentialsFile(const std::string& path, uid_t owner) {
    const qv::platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return Unexpected(format("credentials file %s: %s", path, std::strerror(errno)));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return Unexpected(format("credentials file %s: %s", path, std::strerror(errno)));
    if (!S_ISREG(status.st_mode)) return Unexpected(format("credentials file %s is not a regular file", path));
    if (status.st_uid != owner)
        return Unexpected(format("credentials file %s is refused: it is not owned by you (uid %u)", path,
                                 static_cast<unsigned>(owner)));
    if ((status.st_mode & 077) != 0)
        return Unexpected(
            format("credentials file %s is refused: its mode is %s, not 0600", path, octal(status.st_mode & 07777)));
    if (status.st_size > static_cast<off_t>(maxFileSize))
        return Unexpected(
            format("credentials file %s is refused: over %u bytes", path, static_cast<unsigned>(maxFileSize)));

    std::string text;
    text.reserve(maxFileSize + 1);  // one allocation: it holds the password
    for (;;) {
        char piece[512];
        const ssize_t n = ::read(fd.get(), piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SecretUtf8 discard(std::move(text));
            return Unexpected(format("credentials file %s: %s", path, std::strerror(errno)));
        }
        if (n == 0) break;
        if (text.size() + static_cast<std::size_t>(n) > maxFileSize) {
            explicit_bzero(piece, sizeof piece);
            SecretUtf8 discard(std::move(text));
            return Unexpected(
                format("credentials file %s is refused: over %u bytes", path, static_cast<unsigned>(maxFileSize)));
        }
        text.append(piece, static_cast<std::size_t>(n));
        explicit_bzero(piece, sizeof piece);
    }
    const SecretUtf8 contents(std::move(text));

    Credentials credentials;
    bool havePassword = false;
    std::string_view rest = contents.view();
    for (unsigned line = 1; !rest.empty(); ++line) {
        const auto end = rest.find('\n');
        const std::string_view current = trimmed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (current.empty() || current[0] == '#' || current[0] == ';') continue;
        const auto equals = current.find('=');
        const std::string_view key = trimmed(current.substr(0, equals));
        if (equals == std::string_view::npos || (key != "username" && key != "password" && key != "domain"))
            return Unexpected(
                format("credentials file %s, line %u: expected username = NAME or password = SECRET", path, line));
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
