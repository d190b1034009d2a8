/*
 * Waits for a connection by asking the loop to report when the listening socket becomes readable;
 * nothing is accepted here.
 */
#include "lbagent/platform/ConnectionWait.h"

namespace qv::platform {

namespace {

class ReadableWait final : public ConnectionWait {
public:
    explicit ReadableWait(asio::ip::tcp::acceptor& listener) : listener_(listener) {}

    void asyncWait(Ready ready) override { listener_.async_wait(asio::ip::tcp::acceptor::wait_read, std::move(ready)); }
    // The socket's close ends its wait.
    void cancel() override {}

private:
    // Held by reference, so the acceptor must outlive this object.
    asio::ip::tcp::acceptor& listener_;
};

}  // namespace

std::unique_ptr<ConnectionWait> makeConnectionWait(asio::ip::tcp::acceptor& listener) {
    return std::make_unique<ReadableWait>(listener);
}

}  // namespace qv::platform
