#pragma once
// The number of login sessions on a Linux machine under a root directory:
// logind's session files in run/systemd/sessions, or where there is no
// logind, the USER_PROCESS records of run/utmp.
//
// A reading costs one stat while the source stays as it was (logind's
// directory stays open for it): the directory or the file is listed again
// only when its identity or its change times differ from the last listing's. A listing whose source changed less than a
// second before it was made is not trusted, since a file system may give a
// later change within the same clock step the same time; it is made again.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "support/platform/linux/UniqueFd.h"

namespace qv::platform {

class SessionCount {
public:
    explicit SessionCount(const std::filesystem::path& root);

    // The count; nothing when the source is there but cannot be read.
    std::optional<std::int64_t> read();

private:
    enum class Source { Logind, Utmp };
    // What a stat says of a source: a change to it changes one of these.
    struct Stamp {
        Source source;
        dev_t device;
        ino_t inode;
        timespec modified;
        timespec changed;
        off_t size;
    };

    static Stamp stampOf(Source source, const struct stat& status);
    static bool sameStamp(const Stamp& a, const Stamp& b);
    // Whether logind's directory is there, with its status; errno set when not.
    bool statLogind(struct stat& status);
    std::optional<std::int64_t> list(Source source) const;

    const std::string logindPath_;
    const std::string utmp_;
    UniqueFd logind_;              // logind's directory, while it is there
    std::optional<Stamp> listed_;  // the stamp of the last listing still trusted
    std::int64_t count_ = 0;       // its count
};

}  // namespace qv::platform
