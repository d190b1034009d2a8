#include "lbagent/platform/DatagramBatch.h"

namespace qv::platform {

// Winsock has no call for many datagrams to many addresses: one send each.
void sendDatagrams(asio::ip::udp::socket& socket, std::span<Datagram> datagrams) {
    for (Datagram& datagram : datagrams) {
        datagram.result = {};
        socket.send_to(asio::buffer(datagram.bytes.data(), datagram.bytes.size()), datagram.to, 0, datagram.result);
    }
}

}  // namespace qv::platform
