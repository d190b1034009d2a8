#include "driveagent/platform/linux/ChansrvPresence.h"

#include <fcntl.h>

#include "support/platform/linux/FdIo.h"
#include "support/platform/linux/UniqueFd.h"

namespace qv::dm::platform::linux_ {

namespace {

// A socket's state in /proc/net/unix: 03 is connected (SS_CONNECTED).
constexpr std::string_view connectedState = "03";

}  // namespace

std::optional<bool> chansrvHasClient(std::string_view text, std::uint32_t display) {
    const std::string path = "/run/xrdp/sockdir/xrdp_chansrv_socket_" + std::to_string(display);
    bool listed = false;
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
            const auto stop = count == 7 ? line.size() : line.find(' ');
            fields[count++] = line.substr(0, stop);
            line.remove_prefix(stop == std::string_view::npos ? line.size() : stop);
        }
        if (count < 8 || fields[7] != path) continue;
        listed = true;
        if (fields[5] == connectedState) return true;
    }
    if (!listed) return std::nullopt;
    return false;
}

std::optional<bool> chansrvHasClient(const std::string& procNetUnixPath, std::uint32_t display) {
    const qv::platform::UniqueFd fd(::open(procNetUnixPath.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!fd || !qv::platform::readAll(fd.get(), text)) return std::nullopt;
    return chansrvHasClient(std::string_view(text), display);
}

}  // namespace qv::dm::platform::linux_
