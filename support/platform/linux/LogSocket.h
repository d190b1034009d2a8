#pragma once
// A unix datagram socket that sends to one log reader's socket without ever
// waiting for it: a reader that is missing, busy or gone costs the datagram,
// never the sender's time.

#include <sys/un.h>
#include <string>
#include <string_view>

#include "support/platform/linux/UniqueFd.h"

namespace qv::platform {

class LogSocket {
public:
    explicit LogSocket(const std::string& path);

    // False when the system gave no socket.
    bool opened() const { return fd_.valid(); }
    // False as well when the path does not fit a socket address.
    bool usable() const { return fd_.valid() && addressFits_; }

    // 0, or the errno of the failed send (EMSGSIZE: too big for one datagram).
    int send(std::string_view bytes) const;
    // Sends the descriptor alone, with no bytes (SCM_RIGHTS); 0 or errno.
    int sendDescriptor(int fd) const;

private:
    UniqueFd fd_;
    sockaddr_un address_{};
    bool addressFits_ = false;
};

}  // namespace qv::platform
