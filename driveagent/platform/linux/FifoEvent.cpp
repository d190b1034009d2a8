/*
 * Carries a named signal between processes as bytes in a FIFO that either side may create.
 * FifoEvent::open keeps a descriptor that can be waited on, and take empties it without blocking;
 * signalEvent opens the same path for one write and closes it again. Both sides find the file
 * through fifoPath and check the opened descriptor with isOurFifo before using it.
 */
#include "driveagent/platform/linux/FifoEvent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "driveagent/platform/linux/RuntimePaths.h"
#include "support/platform/linux/FdIo.h"

namespace qv::dm::platform::linux_ {

namespace {

// The FIFO of a name, made when missing; nullopt (errno set) when that fails.
std::optional<std::string> fifoPath(std::u16string_view name) {
    const auto directory = eventsDirectory();
    if (!directory) return std::nullopt;
    std::string path = *directory + "/" + eventFileName(name);
    // EEXIST is the normal case once the other side has made the FIFO. What exists may still be
    // something else, which isOurFifo finds out after the open.
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return std::nullopt;
    return path;
}

// Refuses anything but a FIFO of ours (the directory is private, this is a second check).
bool isOurFifo(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (!S_ISFIFO(st.st_mode) || st.st_uid != ::getuid()) {
        // The fstat succeeded and set no error, so one is set here for callers that report errno.
        errno = EACCES;
        return false;
    }
    return true;
}

}  // namespace

Expected<void, int> FifoEvent::open(std::u16string_view name) {
    // The old descriptor goes first, so a failed open leaves the event closed, not on its former
    // name.
    fd_.reset();
    const auto path = fifoPath(name);
    if (!path) return Unexpected(errno);
    qv::platform::UniqueFd fd(::open(path->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd || !isOurFifo(fd.get())) return Unexpected(errno);
    fd_ = std::move(fd);
    return {};
}

// Reads until the FIFO is empty. Three pending bytes give n = 3, then EAGAIN, and the result is
// true; a second call meets EAGAIN at once and returns false.
Expected<bool, int> FifoEvent::take() {
    if (!fd_) return Unexpected(EBADF);
    bool signalled = false;
    char drain[64];
    for (;;) {
        const ssize_t n = ::read(fd_.get(), drain, sizeof drain);
        if (n > 0) {
            signalled = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return Unexpected(errno);
        return signalled;
    }
}

SignalResult signalEvent(std::u16string_view name) {
    const auto path = fifoPath(name);
    if (!path) return SignalResult::Failed;
    // With O_NONBLOCK a FIFO without a reader fails with ENXIO; without it the open would wait for
    // a listener.
    const qv::platform::UniqueFd fd(::open(path->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return errno == ENXIO ? SignalResult::NoListener : SignalResult::Failed;
    if (!isOurFifo(fd.get())) return SignalResult::Failed;
    // A full FIFO is an event already signalled.
    const bool delivered = qv::platform::writeAll(fd.get(), std::string_view("\x01", 1)) || errno == EAGAIN;
    return delivered ? SignalResult::Delivered : SignalResult::Failed;
}

}  // namespace qv::dm::platform::linux_
