// service-status-watch NAME: starts the installed service NAME, stops it once
// it runs, and prints every status the service control manager notified on
// the way, one line each: state, check point, wait hint, Win32 exit code,
// controls accepted. The manager notifies a status change once per
// registration, so a change that comes before the next registration is seen
// only as the status that follows it. Exit status 0 when the service ran and
// stopped within 60 s, 1 otherwise.

#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

struct Seen {
    DWORD state, checkPoint, waitHint, exitCode, controls;
};

std::vector<Seen> seen;
bool notified = false;

void WINAPI statusChanged(void* parameter) {
    const auto* notify = static_cast<SERVICE_NOTIFYW*>(parameter);
    if (notify->dwNotificationStatus == ERROR_SUCCESS) {
        const SERVICE_STATUS_PROCESS& s = notify->ServiceStatus;
        seen.push_back({s.dwCurrentState, s.dwCheckPoint, s.dwWaitHint, s.dwWin32ExitCode, s.dwControlsAccepted});
    }
    notified = true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: service-status-watch NAME\n", stderr);
        return 1;
    }
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service =
        manager ? OpenServiceW(manager, argv[1], SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS) : nullptr;
    if (!service) {
        std::fprintf(stderr, "cannot open the service: error %lu\n", GetLastError());
        return 1;
    }

    SERVICE_NOTIFYW notify{};
    notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
    notify.pfnNotifyCallback = statusChanged;
    notify.pContext = nullptr;
    bool stopSent = false;
    const DWORD deadline = GetTickCount() + 60000;
    // The stopped state counts once the stop control went out: before the start it is the state the service is in.
    const DWORD whileStarting = SERVICE_NOTIFY_START_PENDING | SERVICE_NOTIFY_RUNNING | SERVICE_NOTIFY_STOP_PENDING;
    DWORD error = NotifyServiceStatusChangeW(service, whileStarting, &notify);
    if (error == ERROR_SUCCESS && !StartServiceW(service, 0, nullptr)) error = GetLastError();
    while (error == ERROR_SUCCESS) {
        const DWORD now = GetTickCount();
        if (static_cast<LONG>(deadline - now) <= 0) {
            error = ERROR_TIMEOUT;
            break;
        }
        notified = false;
        SleepEx(deadline - now, TRUE);  // the notification arrives as an APC of this thread
        if (!notified) continue;
        if (!seen.empty() && seen.back().state == SERVICE_STOPPED) break;
        if (!stopSent && !seen.empty() && seen.back().state == SERVICE_RUNNING) {
            SERVICE_STATUS status{};
            if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
                error = GetLastError();
                break;
            }
            stopSent = true;
        }
        const DWORD states = stopSent ? whileStarting | SERVICE_NOTIFY_STOPPED : whileStarting;
        error = NotifyServiceStatusChangeW(service, states, &notify);
    }
    for (const Seen& s : seen)
        std::printf("%lu %lu %lu %lu %lu\n", s.state, s.checkPoint, s.waitHint, s.exitCode, s.controls);
    std::fflush(stdout);
    if (error != ERROR_SUCCESS) std::fprintf(stderr, "watching the service failed: error %lu\n", error);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return error == ERROR_SUCCESS ? 0 : 1;
}
