#include <gtest/gtest.h>

#include "driveagent/platform/linux/ChansrvPresence.h"

namespace qv::dm::platform::linux_ {
namespace {

// /proc/net/unix as xrdp 0.9 leaves it: while a client is attached, the
// channel server's socket is connected (state 03) and it listens no more;
// once the client has gone it listens again (state 01).
constexpr char header[] = "Num       RefCount Protocol Flags    Type St Inode Path\n";
constexpr char attached[] =
    "0000000025bc1034: 00000003 00000000 00000000 0001 03 857610 /run/xrdp/sockdir/xrdp_chansrv_socket_10\n";
constexpr char listening[] =
    "00000000c0fdcdd8: 00000002 00000000 00010000 0001 01 859379 /run/xrdp/sockdir/xrdp_chansrv_socket_10\n";
constexpr char other[] =
    "0000000011111111: 00000003 00000000 00000000 0001 03 111 /run/xrdp/sockdir/xrdp_chansrv_socket_11\n"
    "0000000022222222: 00000002 00000000 00000000 0001 03 222\n";

TEST(ChansrvPresence, AConnectedChannelServerSocketIsAClient) {
    const struct {
        const char* name;
        std::string text;
        bool listed;
        std::string client;  // the inode of the client's connection
    } cases[] = {
        {"client attached", std::string(header) + other + attached, true, "857610"},
        {"client gone", std::string(header) + listening + other, true, ""},
        {"listening beside a connection", std::string(header) + listening + attached, true, "857610"},
        {"not an xrdp session", std::string(header) + other, false, ""},
        {"empty", "", false, ""},
    };
    for (const auto& c : cases) {
        const auto sockets = chansrvSockets(std::string_view(c.text), xrdpSocketFolder, 10);
        EXPECT_EQ(sockets.listed, c.listed) << c.name;
        EXPECT_EQ(sockets.clientInode, c.client) << c.name;
    }
}

}  // namespace
}  // namespace qv::dm::platform::linux_
