#pragma once
// The number of sessions that take a slot on a Linux machine under a root
// directory, from the first source that applies:
//   - where an xrdp-sesman daemon runs: xrdp's desktop sessions, with a client
//     connected or not (XrdpSessions); a login without a desktop (ssh) takes
//     no slot, so it does not count (where xrdp has none while the next
//     source lists some, a trace says so);
//   - where systemd booted the machine (run/systemd/system is there): logind's
//     user sessions in run/systemd/sessions but those closing, ssh logins
//     included, since they are all that is known of the sessions there;
//   - otherwise the USER_PROCESS records of run/utmp whose process lives.
// An empty run/systemd/sessions left in an image where systemd does not run
// is no logind. Whether systemd booted the machine, and whether a missing utmp
// has come, are looked at once a minute, not at every count: both are settled
// when a machine starts.
//
// The process table is scanned at most once a second, its result reused in
// between. Reading logind's directory or utmp costs one stat while the source
// stays as it was (logind's directory stays open for it): the directory or
// the file is listed again only when its identity or its change times differ
// from the last listing's. A listing whose source changed less than a second
// before it was made is not trusted, since a file system may give a later
// change within the same clock step the same time; it is made again. utmp's
// processes are asked whether they live at every reading.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lbagent/platform/linux/XrdpSessions.h"
#include "support/platform/Clock.h"
#include "support/platform/linux/UniqueFd.h"

namespace qv::platform {

class SessionCount {
public:
    explicit SessionCount(const std::filesystem::path& root, const Clock& clock = systemClock());
    // xrdp: the reader of xrdp's sessions under root, shared with others.
    SessionCount(const std::filesystem::path& root, const Clock& clock, std::shared_ptr<XrdpSessions> xrdp);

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
    // xrdp's sessions, from a scan at most a second old; nothing where xrdp does not run.
    std::optional<std::int64_t> xrdpSessions();
    // logind's sessions where systemd runs, else utmp's.
    std::optional<std::int64_t> loginSessions();
    // Once a minute: whether systemd booted the machine, and utmp tried again.
    void lookAtSources();
    // Whether logind's directory is there, with its status; errno set when not.
    bool statLogind(struct stat& status);
    // Reads the source into count_ or utmpPids_; false when it cannot be read.
    bool list(Source source);
    std::int64_t liveUtmpUsers() const;

    std::shared_ptr<XrdpSessions> xrdp_;
    const Clock& clock_;
    std::optional<std::uint32_t> scannedAt_;        // the tick count of the last scan
    std::optional<std::int64_t> xrdpCount_;         // its result
    std::optional<std::uint32_t> sourcesLookedAt_;  // the tick count of the last lookAtSources
    bool systemdBooted_ = false;
    bool utmpMissing_ = false;  // utmp could not be found since then
    const std::string systemd_;
    const std::string logindPath_;
    const std::string utmp_;
    UniqueFd logind_;                     // logind's directory, while it is there
    std::optional<Stamp> listed_;         // the stamp of the last listing still trusted
    std::int64_t count_ = 0;              // logind's sessions in that listing
    std::vector<pid_t> utmpPids_;         // or the processes of utmp's user records
    Source listedSource_ = Source::Utmp;  // the source of the last reading
    bool loginsUnseen_ = false;           // xrdp had none while that source had some
};

}  // namespace qv::platform
