/*
 * Reads a small secret file in one pass, with the checks made on the open descriptor and not on
 * the path. The file that was checked is thus the file that is read, even if the path is replaced
 * in between. Each way out of the read loop wipes the pieces read so far or hands them over in a
 * SecretUtf8.
 */
#include "client/linux/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/format/Format.h"
#include "support/platform/linux/UniqueFd.h"

namespace qv::dm::client {

namespace {

// Digits come out lowest first, so each goes in front: 0644 yields 4, 4, 6 and reads "644". The do
// loop makes mode 0 print as "0".
std::string octal(unsigned mode) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + (mode & 7)));
        mode >>= 3;
    } while (mode != 0);
    return digits;
}

}  // namespace

Expected<SecretUtf8, std::string> readPrivateFile(std::string_view what, const std::string& path, uid_t owner,
                                                  std::size_t maxSize) {
    const std::string name = std::string(what) + " " + path;
    // Not blocking: a FIFO put in its place opens at once and is refused below.
    const qv::platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link.
    if (!fd && errno == ELOOP) return Unexpected(name + " is refused: it is a symbolic link");
    if (!fd) return Unexpected(format("%s: %s", name, std::strerror(errno)));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return Unexpected(format("%s: %s", name, std::strerror(errno)));
    if (!S_ISREG(status.st_mode)) return Unexpected(name + " is not a regular file");
    if (status.st_uid != owner)
        return Unexpected(format("%s is refused: it is not owned by you (uid %u)", name, static_cast<unsigned>(owner)));
    // 077 covers the group's and others' bits: 0640 leaves 040 and is refused, 0600 and 0400 leave
    // 0.
    if ((status.st_mode & 077) != 0)
        return Unexpected(format("%s is refused: its mode is %s, not 0600", name, octal(status.st_mode & 07777)));
    const std::string tooLong = format("%s is refused: over %u bytes", name, static_cast<unsigned>(maxSize));
    // An early refusal from the recorded size. The loop counts again, because the file can grow
    // after fstat.
    if (static_cast<std::size_t>(status.st_size) > maxSize) return Unexpected(tooLong);

    std::string text;
    text.reserve(maxSize + 1);  // one allocation: it holds the secret
    for (;;) {
        char piece[512];
        const ssize_t n = ::read(fd.get(), piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since the wiping below might change errno.
            const int error = errno;
            // Takes over what was read so far, so that it is wiped when this scope ends.
            SecretUtf8 discard(std::move(text));
            return Unexpected(format("%s: %s", name, std::strerror(error)));
        }
        if (n == 0) break;
        // Tested before the append, so text never outgrows its reservation and no copy is left in
        // a freed buffer.
        if (text.size() + static_cast<std::size_t>(n) > maxSize) {
            explicit_bzero(piece, sizeof piece);
            SecretUtf8 discard(std::move(text));
            return Unexpected(tooLong);
        }
        text.append(piece, static_cast<std::size_t>(n));
        explicit_bzero(piece, sizeof piece);
    }
    return SecretUtf8(std::move(text));
}

}  // namespace qv::dm::client
