/*
 * Judges the state of the session by fixed rules over what the platform object reports at the time
 * of the call. The set of system process names, filled by the constructor, is the one thing kept
 * between calls. The platform is held by reference and must outlive this object.
 */
#include "driveagent/session/WTSServer.h"

#include "support/text/AsciiCase.h"
#include "support/trace/TraceLog.h"

namespace qv::dm {

namespace {

// Mixed case is fine here: "NETSTRS.EXE" is stored as "netstrs.exe", and process names are lowered
// before the lookup.
constexpr std::u16string_view builtInSystemProcesses[] = {
    u"csrss.exe",    u"smss.exe",    u"screg.exe",   u"lsass.exe",    u"spoolss.exe",  u"EventLog.exe",
    u"netdde.exe",   u"clipsrv.exe", u"lmsvcs.exe",  u"MsgSvc.exe",   u"winlogon.exe", u"NETSTRS.EXE",
    u"nddeagnt.exe", u"os2srv.exe",  u"wfshell.exe", u"win.com",      u"rdpclip.exe",  u"conime.exe",
    u"proquota.exe", u"qvatdm.exe",  u"ctfmon.exe",  u"drmapsrv.exe", u"ssonsvr.exe",
};

}  // namespace

WTSServer::WTSServer(platform::SessionPlatform& platform) : platform_(platform) {
    for (const auto name : builtInSystemProcesses) addSystemProcess(name);
}

bool WTSServer::isDesktopSession() {
    const auto program = platform_.initialProgram();
    if (!program) return false;
    // The length the query reports: bytes of UTF-16 text with its terminating zero.
    const auto length = static_cast<std::uint32_t>((program->size() + 1) * sizeof(char16_t));
    trace(u"WTSQuerySessionInformation dwLength = %d", length);
    bool desktop = true;
    // An empty program still gives a length of 2, for the terminating zero, so the second test
    // decides.
    if (length != 0 && !program->empty()) {
        trace(u"WTSServer::isDesktopSession %s", *program);
        desktop = false;
    }
    trace(u"WTSServer::isDesktopSession returns %d", desktop ? 1 : 0);
    return desktop;
}

void WTSServer::addSystemProcess(std::u16string_view name) {
    systemProcesses_.insert(asciiLower(name.substr(0, maxStoredName)));
}

bool WTSServer::hasWindowOutsideScreen() {
    const platform::ScreenRect screen = platform_.screen();
    for (const auto& window : platform_.topLevelWindows()) {
        if (!window.visible) continue;
        // Right and bottom are exclusive: on a 1920 by 1080 screen a window filling it has its
        // corner (1920, 1080) outside, but (0, 0) inside, so it is not counted.
        if (!screen.contains(window.rect.left, window.rect.top) &&
            !screen.contains(window.rect.right, window.rect.bottom))
            return true;
    }
    return false;
}

bool WTSServer::hasUserProcess() {
    const auto own = platform_.ownSession();
    const auto processes = platform_.processes();
    // Without an answer the session must not look empty, so a user process is assumed.
    if (!own || !processes) return true;
    for (const auto& process : *processes) {
        if (process.session != *own) continue;
        if (!systemProcesses_.contains(asciiLower(std::u16string_view(process.name)))) return true;
    }
    return false;
}

void WTSServer::logoffSession() { platform_.logoff(); }

}  // namespace qv::dm
