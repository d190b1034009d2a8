#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "driveagent/platform/linux/ChansrvPresence.h"
#include "tests/support/TempDir.h"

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
        const auto sockets = chansrvSockets(std::string_view(c.text), xrdpSocketRoot, 10);
        EXPECT_EQ(sockets.listed, c.listed) << c.name;
        EXPECT_EQ(sockets.clientInode, c.client) << c.name;
    }
    // xrdp 0.10: the same in the user's own folder, and not in another's.
    const std::string text = std::string(header) +
                             "0000000025bc1034: 00000003 00000000 00000000 0001 03 857611 "
                             "/run/xrdp/sockdir/1000/xrdp_chansrv_socket_10\n";
    EXPECT_EQ(chansrvSockets(std::string_view(text), "/run/xrdp/sockdir/1000", 10).clientInode, "857611");
    EXPECT_FALSE(chansrvSockets(std::string_view(text), "/run/xrdp/sockdir/1001", 10).listed);
    EXPECT_FALSE(chansrvSockets(std::string_view(text), xrdpSocketRoot, 10).listed);
}

// xrdp 0.10 keeps a user's sockets in <root>/<uid>; xrdp 0.9 all in root. What
// is under that name is looked at when the channel opens, not here.
TEST(ChansrvPresence, TheUsersSocketFolderWhereXrdpMadeOne) {
    const test::TempDir root;
    const std::string uid = std::to_string(::getuid());
    EXPECT_EQ(xrdpSocketFolder(root.path().string(), ::getuid()), root.path().string()) << "xrdp 0.9";
    std::filesystem::create_directory(root.path() / uid);
    EXPECT_EQ(xrdpSocketFolder(root.path().string(), ::getuid()), root / uid) << "xrdp 0.10";
    EXPECT_EQ(xrdpSocketFolder(root.path().string(), ::getuid() + 1), root.path().string()) << "another user's";
}

}  // namespace
}  // namespace qv::dm::platform::linux_
