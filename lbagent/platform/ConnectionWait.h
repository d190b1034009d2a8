#pragma once
// Waiting on the loop until a listening socket has a connection to take.
// The request port takes its connections itself, with plain non-blocking
// accepts, and waits only once none is left: on Linux for the socket to be
// readable, on Windows, where the loop cannot wait for a listening socket to
// be readable, for its FD_ACCEPT network event.

#include <asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <system_error>

namespace qv::platform {

class ConnectionWait {
public:
    using Ready = std::function<void(const std::error_code& error)>;

    virtual ~ConnectionWait() = default;
    // Calls ready on the loop once a connection may wait on the listening
    // socket (a wake-up without one is possible), or with the error that
    // ended the wait: operation_aborted after cancel() or the socket's close.
    // Made again for each wait; the socket may have been opened anew since the last.
    virtual void asyncWait(Ready ready) = 0;
    // Ends the wait under way, if any.
    virtual void cancel() = 0;
};

std::unique_ptr<ConnectionWait> makeConnectionWait(asio::ip::tcp::acceptor& listener);

}  // namespace qv::platform
