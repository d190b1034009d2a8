#include "lbagent/platform/ConnectionWait.h"

#include <winsock2.h>

#include <asio/windows/object_handle.hpp>

namespace qv::platform {

namespace {

// An overlapped wait on a listening socket is not to be had: its FD_ACCEPT
// event sets a Windows event, on which the loop waits.
class AcceptEventWait final : public ConnectionWait {
public:
    explicit AcceptEventWait(asio::ip::tcp::acceptor& listener)
        : listener_(listener), event_(listener.get_executor(), ::WSACreateEvent()) {}

    void asyncWait(Ready ready) override {
        const SOCKET socket = listener_.native_handle();
        if (socket != selected_) {
            // A socket opened anew (a move to another port) is selected again.
            if (::WSAEventSelect(socket, event_.native_handle(), FD_ACCEPT) != 0) {
                const std::error_code error(::WSAGetLastError(), asio::error::get_system_category());
                asio::post(listener_.get_executor(), [ready = std::move(ready), error] { ready(error); });
                return;
            }
            selected_ = socket;
        }
        event_.async_wait([ready = std::move(ready), socket, event = event_.native_handle()](std::error_code error) {
            WSANETWORKEVENTS happened{};
            // Clears the event; the next connection sets it again.
            if (!error && ::WSAEnumNetworkEvents(socket, event, &happened) != 0)
                error.assign(::WSAGetLastError(), asio::error::get_system_category());
            ready(error);
        });
    }

    void cancel() override {
        std::error_code ignored;
        event_.cancel(ignored);
        selected_ = INVALID_SOCKET;  // closed next: a new socket may get its number
    }

private:
    asio::ip::tcp::acceptor& listener_;
    asio::windows::object_handle event_;
    SOCKET selected_ = INVALID_SOCKET;
};

}  // namespace

std::unique_ptr<ConnectionWait> makeConnectionWait(asio::ip::tcp::acceptor& listener) {
    return std::make_unique<AcceptEventWait>(listener);
}

}  // namespace qv::platform
