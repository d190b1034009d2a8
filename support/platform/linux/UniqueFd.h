#pragma once
// The one owner of a POSIX file descriptor: closes it when it goes, moves
// but never copies, and can close early when the close result matters (an
// fsync'd file before its rename).

#include <utility>

namespace qv::platform {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // Closes what it holds (the result is lost) and takes fd.
    void reset(int fd = -1);
    // Closes now; false with errno set when the close failed.
    bool close();

private:
    int fd_ = -1;
};

}  // namespace qv::platform
