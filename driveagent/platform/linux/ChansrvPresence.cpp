/*
 * Works out from a socket file and the text of /proc/net/unix whether a client is connected to a
 * display's channel server. The path helpers name the socket inside the folder that
 * xrdpSocketFolder picks. The chansrvSockets that takes a file path first judges the socket file
 * with inspectSocketFile, then loads the table and hands its text to the other chansrvSockets,
 * which only parses. Nothing is kept between calls, so an answer is a snapshot.
 */
#include "driveagent/platform/linux/ChansrvPresence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/platform/linux/FdIo.h"
#include "support/platform/linux/UniqueFd.h"

namespace qv::dm::platform::linux_ {

namespace {

// A socket's state in /proc/net/unix: 03 is connected (SS_CONNECTED).
constexpr std::string_view connectedState = "03";

std::string socketPath(std::string_view folder, const char* prefix, std::uint32_t display) {
    return std::string(folder) + '/' + prefix + std::to_string(display);
}

}  // namespace

std::string xrdpSocketFolder(std::string_view root, uid_t uid) {
    std::string folder = std::string(root) + '/' + std::to_string(uid);
    struct stat status {};
    // Whatever makes lstat fail leads to root, not just a missing entry. Success says nothing of
    // the entry's type or owner; inspectSocketFile with S_IFDIR tells those.
    if (::lstat(folder.c_str(), &status) != 0) return std::string(root);
    return folder;
}

std::string xrdpApiSocketPath(std::string_view folder, std::uint32_t display) {
    return socketPath(folder, "xrdpapi_", display);
}

std::string chansrvSocketPath(std::string_view folder, std::uint32_t display) {
    return socketPath(folder, "xrdp_chansrv_socket_", display);
}

SocketFile inspectSocketFile(const std::string& path, mode_t type) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return {};
    SocketFile file{SocketFile::Trusted, status.st_uid};
    // The type is compared before the owner, so a regular file of another user is WrongType, not
    // OtherOwner.
    if ((status.st_mode & S_IFMT) != type)
        file.kind = SocketFile::WrongType;
    else if (status.st_uid != ::getuid() && status.st_uid != 0)
        file.kind = SocketFile::OtherOwner;
    return file;
}

ChansrvSockets chansrvSockets(std::string_view text, std::string_view folder, std::uint32_t display) {
    const std::string path = chansrvSocketPath(folder, display);
    ChansrvSockets sockets;
    // Each line: Num RefCount Protocol Flags Type St Inode Path.
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::string_view fields[8];
        std::size_t count = 0;
        while (count < 8) {
            const auto start = line.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            line.remove_prefix(start);
            // The eighth field takes the rest of the line, so a path with spaces stays whole.
            const auto stop = count == 7 ? line.size() : line.find(' ');
            fields[count++] = line.substr(0, stop);
            line.remove_prefix(stop == std::string_view::npos ? line.size() : stop);
        }
        // Drops sockets without a path, whose lines have seven fields, and the heading, whose last
        // field is the word Path.
        if (count < 8 || fields[7] != path) continue;
        sockets.listed = true;
        // An entry in another state only sets listed, and the search goes on: the connection may
        // stand on a later line with the same path.
        if (fields[5] == connectedState) {
            sockets.clientInode = fields[6];
            break;
        }
    }
    return sockets;
}

std::optional<ChansrvSockets> chansrvSockets(const std::string& procNetUnixPath, std::string_view folder,
                                             std::uint32_t display) {
    // While a client is attached the channel server has removed its socket
    // file and only the connection is listed: there is no file to doubt then.
    const SocketFile file = inspectSocketFile(chansrvSocketPath(folder, display));
    // Gives "listed, no client" without reading the table, whose entries for this path could be
    // those of the doubted socket.
    if (file.kind == SocketFile::WrongType || file.kind == SocketFile::OtherOwner) return ChansrvSockets{true, {}};
    const qv::platform::UniqueFd fd(::open(procNetUnixPath.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!fd || !qv::platform::readAll(fd.get(), text)) return std::nullopt;
    ChansrvSockets sockets = chansrvSockets(std::string_view(text), folder, display);
    if (!sockets.listed) return std::nullopt;
    return sockets;
}

}  // namespace qv::dm::platform::linux_
