#pragma once
// The sessions of a Linux machine under a root directory, from the first
// source that applies, as the session count chooses them: xrdp's desktop
// sessions where an xrdp-sesman daemon runs (XrdpSessionUsers); logind's open
// user sessions where systemd booted the machine (LogindSessions); none
// otherwise.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lbagent/platform/SessionList.h"
#include "lbagent/platform/linux/LogindSessions.h"
#include "lbagent/platform/linux/XrdpSessionUsers.h"

namespace qv::platform {

class MachineSessionList : public SessionList {
public:
    // xrdp: the reader of xrdp's sessions under root, shared with the session count.
    MachineSessionList(const std::filesystem::path& root, std::shared_ptr<XrdpSessions> xrdp,
                       XrdpSessionUsers::UserName userName, const Clock& clock, long ticksPerSecond);

    std::optional<std::vector<UserSession>> list() override;

private:
    XrdpSessionUsers xrdp_;
    LogindSessions logind_;
    const std::filesystem::path systemd_;
};

}  // namespace qv::platform
