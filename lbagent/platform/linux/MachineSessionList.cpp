/*
 * Chooses one source of sessions at each call and never merges two. An answer from xrdp wins, even
 * an empty list. Only when xrdp gives nothing does the presence of systemd's runtime directory
 * decide between logind's files and an empty list. The machine's own list also gets a cache of
 * user names by uid.
 */
#include "lbagent/platform/linux/MachineSessionList.h"

#include <pwd.h>
#include <unistd.h>

#include <system_error>
#include <vector>

namespace qv::platform {

namespace {

// The user database's name of a uid. A name once found is kept: a directory
// service behind the lookup is asked once per user, not at every request.
class CachedUserNames {
public:
    std::optional<std::string> operator()(uid_t uid) {
        if (const auto known = names_.find(uid); known != names_.end()) return known->second;
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        // A failed lookup is not kept, so the same uid is looked up again next time.
        if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
            return std::nullopt;
        // A full table is emptied whole, which bounds its memory at the price of asking again.
        if (names_.size() >= maxNames) names_.clear();
        return names_.emplace(uid, found->pw_name).first->second;
    }

private:
    static constexpr std::size_t maxNames = 4096;
    std::map<uid_t, std::string> names_;
};

}  // namespace

MachineSessionList::MachineSessionList(const std::filesystem::path& root, std::shared_ptr<XrdpSessions> xrdp,
                                       XrdpSessionUsers::UserName userName, const Clock& clock, long ticksPerSecond)
    : xrdp_(root / "proc", std::move(xrdp), std::move(userName), clock, ticksPerSecond),
      logind_(root / "run/systemd/sessions"),
      systemd_(root / "run/systemd/system") {}

std::optional<std::vector<UserSession>> MachineSessionList::list() {
    if (auto sessions = xrdp_.list()) return sessions;
    std::error_code error;
    // With the error argument, a check that fails counts as no directory instead of throwing.
    if (std::filesystem::is_directory(systemd_, error)) return logind_.list();
    return std::vector<UserSession>{};
}

std::unique_ptr<SessionList> makeSystemSessionList() {
    return std::make_unique<MachineSessionList>("/", systemXrdpSessions(), CachedUserNames(), systemClock(),
                                                ::sysconf(_SC_CLK_TCK));
}

}  // namespace qv::platform
