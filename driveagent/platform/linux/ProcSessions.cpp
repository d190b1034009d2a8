/*
 * Finds the session and the name of a process from small files and a link in its directory of the
 * tree. The process list takes the numeric entries of the root and puts each through sessionOf and
 * processName, which both try a first source and turn to a second when it yields nothing. Only the
 * root path and the own pid are kept between calls, so an answer reflects the tree at the moment
 * of reading.
 */
#include "driveagent/platform/linux/ProcSessions.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <sstream>

#include "support/platform/linux/UniqueDir.h"
#include "support/text/Utf.h"

namespace qv::dm::platform::linux_ {

namespace {

// The files read here are small; anything beyond this is not looked at.
constexpr std::size_t maxFileBytes = 64 * 1024;

std::optional<std::string> readSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Files under /proc report a size of 0, so the read goes into a buffer of the full limit,
    // which is then cut to the bytes that arrived.
    std::string text(maxFileBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string trimLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

bool isNumber(std::string_view text) {
    // The character is taken as unsigned because isdigit is undefined for negative values other
    // than EOF.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// "0::/user.slice/user-1000.slice/session-3.scope" gives "3".
std::optional<std::string> logindSessionOfCgroup(const std::string& cgroup) {
    constexpr std::string_view prefix = "/session-";
    constexpr std::string_view suffix = ".scope";
    std::istringstream lines(cgroup);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find(prefix);
        if (start == std::string::npos) continue;
        const auto idStart = start + prefix.size();
        const auto end = line.find(suffix, idStart);
        if (end == std::string::npos) continue;
        std::string id = line.substr(idStart, end - idStart);
        // An id with other characters, such as "a-b", does not end the search; the next line gets
        // its turn.
        if (isValidSessionId(id)) return id;
    }
    return std::nullopt;
}

}  // namespace

// terminateSession relies on this check before it passes the id to a program: a dash is refused,
// so an id cannot be read as an option.
bool isValidSessionId(std::string_view id) {
    return !id.empty() && id.size() <= 64 &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

ProcSessions::ProcSessions(std::string procRoot, std::string ownPid)
    : root_(std::move(procRoot)), ownPid_(std::move(ownPid)) {}

std::string ProcSessions::path(std::string_view pid, std::string_view file) const {
    return root_ + "/" + std::string(pid) + "/" + std::string(file);
}

std::optional<std::string> ProcSessions::sessionOf(std::string_view pid) const {
    if (const auto cgroup = readSmallFile(path(pid, "cgroup")))
        if (auto id = logindSessionOfCgroup(*cgroup)) return id;
    // The kernel writes 4294967295 for a process outside any audit session.
    const auto audit = readSmallFile(path(pid, "sessionid"));
    if (!audit) return std::nullopt;
    const std::string id = trimLineEnd(*audit);
    if (!isNumber(id) || id == std::to_string(std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
    return id;
}

std::optional<std::u16string> ProcSessions::processName(std::string_view pid) const {
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(path(pid, "exe").c_str(), target.data(), target.size());
    // readlink adds no terminator and cuts a long path without an error, so a completely filled
    // buffer counts as cut and the command name is used instead.
    if (n > 0 && static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        // The kernel appends this to the link once the executable's file is removed; "/usr/bin/app
        // (deleted)" must still give "app".
        constexpr std::string_view deleted = " (deleted)";
        if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
        const auto slash = target.rfind('/');
        const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
        if (!name.empty()) return toUtf16(name);
    }
    const auto comm = readSmallFile(path(pid, "comm"));
    if (!comm) return std::nullopt;
    const std::string name = trimLineEnd(*comm);
    if (name.empty()) return std::nullopt;
    return toUtf16(name);
}

std::optional<std::vector<SessionProcess>> ProcSessions::processes() const {
    qv::platform::UniqueDir directory = qv::platform::UniqueDir::open(root_.c_str());
    if (!directory) return std::nullopt;
    std::vector<std::string> pids;
    while (const dirent* entry = directory.next())
        if (isNumber(entry->d_name)) pids.emplace_back(entry->d_name);
    // Putting shorter strings first gives numeric order without parsing: "9" comes before "10",
    // and "10" before "12".
    std::sort(pids.begin(), pids.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });

    std::vector<SessionProcess> processes;
    for (const auto& pid : pids) {
        // A process that ended while the list was read, or one of another user, is left out.
        auto session = sessionOf(pid);
        auto name = processName(pid);
        if (session && name) processes.push_back({std::move(*session), std::move(*name)});
    }
    return processes;
}

}  // namespace qv::dm::platform::linux_
