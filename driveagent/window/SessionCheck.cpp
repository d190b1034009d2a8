/*
 * Decides when an application session is over. begin sets the first interval and tells the monitor
 * which processes do not count as the user's; expire then asks the monitor at a timer tick. Only
 * the first tick returns a new interval, tracked by firstTickPending_, so begin has to come first.
 */
#include "driveagent/window/SessionCheck.h"

#include "support/trace/TraceLog.h"

namespace qv::dm {

std::optional<std::chrono::milliseconds> SessionCheck::begin(const AgentSettings& settings,
                                                             std::u16string_view ownFileName) {
    std::optional<std::chrono::milliseconds> firstInterval;
    if (!monitor_.isDesktopSession()) {
        trace(u"Application Session");
        firstInterval = settings.initialTimeout;
        firstTickPending_ = true;
    }
    const std::u16string_view configured = settings.systemProcesses;
    std::size_t start = 0;
    // "a.exe,,b.exe" adds a.exe and b.exe: the empty piece between the commas is skipped. Spaces
    // are not trimmed.
    while (start <= configured.size()) {
        const auto comma = configured.find(u',', start);
        const auto piece =
            configured.substr(start, comma == std::u16string_view::npos ? std::u16string_view::npos : comma - start);
        if (!piece.empty()) {
            trace(u"Adding process %s to the list", piece);
            monitor_.addSystemProcess(piece);
        }
        if (comma == std::u16string_view::npos) break;
        start = comma + 1;
    }
    monitor_.addSystemProcess(ownFileName);
    return firstInterval;
}

std::optional<std::chrono::milliseconds> SessionCheck::expire(const AgentSettings& settings,
                                                              const std::function<void()>& quit) {
    std::optional<std::chrono::milliseconds> nextInterval;
    if (firstTickPending_) {
        nextInterval = settings.subsequentTimeout;
        firstTickPending_ = false;
    }
    if (!monitor_.hasWindowOutsideScreen() && !monitor_.hasUserProcess()) {
        trace(u"Quit message");
        // The quit callback comes before the logoff, so whatever it stops has stopped by then.
        quit();
        if (settings.logoffApplicationSessions) monitor_.logoffSession();
    }
    return nextInterval;
}

}  // namespace qv::dm
