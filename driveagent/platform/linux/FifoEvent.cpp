#include "driveagent/platform/linux/FifoEvent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "driveagent/platform/linux/RuntimePaths.h"

namespace qv::dm::platform::linux_ {

namespace {

// The FIFO of a name, made when missing; nullopt (errno set) when that fails.
std::optional<std::string> fifoPath(std::u16string_view name) {
    const auto directory = eventsDirectory();
    if (!directory) return std::nullopt;
    std::string path = *directory + "/" + eventFileName(name);
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return std::nullopt;
    return path;
}

// Refuses anything but a FIFO of ours (the directory is private, this is a second check).
bool isOurFifo(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return false;
    if (!S_ISFIFO(st.st_mode) || st.st_uid != ::getuid()) {
        errno = EACCES;
        return false;
    }
    return true;
}

}  // namespace

FifoEvent::~FifoEvent() { close(); }

bool FifoEvent::open(std::u16string_view name) {
    close();
    const auto path = fifoPath(name);
    if (path) fd_ = ::open(path->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ >= 0 && isOurFifo(fd_)) return true;
    lastError_ = errno;
    close();
    return false;
}

void FifoEvent::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

EventState FifoEvent::take() {
    if (fd_ < 0) {
        lastError_ = EBADF;
        return EventState::Failed;
    }
    bool signalled = false;
    char drain[64];
    for (;;) {
        const ssize_t n = ::read(fd_, drain, sizeof drain);
        if (n > 0) {
            signalled = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            lastError_ = errno;
            return EventState::Failed;
        }
        return signalled ? EventState::Signalled : EventState::NotSignalled;
    }
}

SignalResult signalEvent(std::u16string_view name) {
    const auto path = fifoPath(name);
    if (!path) return SignalResult::Failed;
    const int fd = ::open(path->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENXIO ? SignalResult::NoListener : SignalResult::Failed;
    if (!isOurFifo(fd)) {
        ::close(fd);
        return SignalResult::Failed;
    }
    const char signal = 1;
    ssize_t n;
    do n = ::write(fd, &signal, 1);
    while (n < 0 && errno == EINTR);
    const bool delivered = n == 1 || (n < 0 && errno == EAGAIN);  // a full FIFO is a signalled event
    ::close(fd);
    return delivered ? SignalResult::Delivered : SignalResult::Failed;
}

}  // namespace qv::dm::platform::linux_
