#pragma once
// The one owner of an open directory stream: closes it when it goes, moves
// but never copies. Every reader of a directory's entries (/proc, /run, the
// registry's folder) lists it through one of these.

#include <dirent.h>

#include <memory>

namespace qv::platform {

class UniqueDir {
public:
    // The directory at path; empty when it cannot be opened.
    static UniqueDir open(const char* path);
    // The directory at path relative to the directory directoryFd (flags
    // added to O_RDONLY | O_DIRECTORY | O_CLOEXEC, e.g. O_NOFOLLOW). "." gives
    // a stream of its own over directoryFd itself, with its own position;
    // directoryFd stays the caller's.
    static UniqueDir openAt(int directoryFd, const char* path, int flags = 0);

    explicit operator bool() const { return directory_ != nullptr; }
    // The descriptor under the stream, for the *at calls on its entries.
    int fd() const { return ::dirfd(directory_.get()); }
    // The next entry, "." and ".." included; null at the end, or on an error
    // with errno set (callers that must tell the two apart clear errno first).
    const dirent* next() { return ::readdir(directory_.get()); }

private:
    struct Closer {
        void operator()(DIR* directory) const { ::closedir(directory); }
    };
    explicit UniqueDir(DIR* directory) : directory_(directory) {}

    std::unique_ptr<DIR, Closer> directory_;
};

}  // namespace qv::platform
