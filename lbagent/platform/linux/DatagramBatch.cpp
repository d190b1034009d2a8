/*
 * Sends a batch through sendmmsg, so that one system call can carry many datagrams. One header per
 * datagram points at the caller's bytes and endpoint, which are not copied. Each pass of the loop
 * then moves past what was sent, retries after a signal, or marks one datagram failed.
 */
#include "lbagent/platform/DatagramBatch.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace qv::platform {

namespace {

// The most messages one sendmmsg call takes (UIO_MAXIOV).
constexpr std::size_t maxPerCall = 1024;

}  // namespace

void sendDatagrams(asio::ip::udp::socket& socket, std::span<Datagram> datagrams) {
    // Sized in full at once: the headers keep pointers into this vector, which growth would
    // invalidate.
    std::vector<iovec> pieces(datagrams.size());
    std::vector<mmsghdr> messages(datagrams.size());
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        Datagram& datagram = datagrams[i];
        pieces[i] = {const_cast<char*>(datagram.bytes.data()), datagram.bytes.size()};
        msghdr& header = messages[i].msg_hdr;
        header.msg_name = datagram.to.data();
        header.msg_namelen = static_cast<socklen_t>(datagram.to.size());
        header.msg_iov = &pieces[i];
        header.msg_iovlen = 1;
    }
    const int fd = socket.native_handle();
    std::size_t next = 0;
    while (next < datagrams.size()) {
        // 3000 datagrams, for instance, go as 1024, 1024 and 952 when each call sends its whole
        // slice.
        const auto count = static_cast<unsigned>(std::min(maxPerCall, datagrams.size() - next));
        const int sent = ::sendmmsg(fd, &messages[next], count, MSG_DONTWAIT);
        if (sent > 0) {
            for (std::size_t i = next; i < next + static_cast<std::size_t>(sent); ++i) datagrams[i].result = {};
            next += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        // The call stops at the first datagram it cannot send: that one fails alone.
        datagrams[next].result = std::error_code(sent < 0 ? errno : EIO, std::system_category());
        ++next;
    }
}

}  // namespace qv::platform
