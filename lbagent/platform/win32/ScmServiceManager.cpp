/*
 * Talks to the service control manager in two roles. To install or control a service, openManager
 * comes first, then createService or openService leaves the one service handle that stopService,
 * queryState and deleteService act on, whatever name they are given. In the service process,
 * startDispatcher blocks while the service's main runs on another thread, and that main calls
 * registerControlHandler before setStatus. The entry points share file-wide state, so a process
 * can run one service this way.
 */
#include "lbagent/platform/win32/ScmServiceManager.h"

#include <mutex>

#include "support/platform/win32/WideText.h"

namespace qv::platform::win32 {

namespace {

// The dispatcher calls plain functions: they reach the service's own through these.
std::mutex entryMutex;
// Points at startDispatcher's argument, not at a copy, so it is set only while that call blocks.
const std::function<void()>* runningServiceMain = nullptr;
std::function<void(std::uint32_t)> controlHandler;
// Filled in by serviceMainEntry and read by registerControlHandler, which therefore has to run
// after the dispatcher has called in.
std::wstring dispatchedName;

void WINAPI serviceMainEntry(DWORD argc, wchar_t** argv) {
    // The manager passes the name the service was started under first.
    if (argc > 0 && argv && argv[0]) dispatchedName = argv[0];
    if (runningServiceMain) (*runningServiceMain)();
}

DWORD WINAPI controlEntry(DWORD control, DWORD /*type*/, void* /*data*/, void* /*context*/) {
    std::function<void(std::uint32_t)> handler;
    {
        // Copied under the lock and called outside it, so that a handler may register another
        // without a deadlock.
        std::lock_guard lock(entryMutex);
        handler = controlHandler;
    }
    if (handler) handler(control);
    return NO_ERROR;
}

int lastError() { return static_cast<int>(GetLastError()); }

}  // namespace

ScmServiceManager::~ScmServiceManager() {
    closeService();
    if (manager_) CloseServiceHandle(manager_);
}

void ScmServiceManager::closeService() {
    if (service_) CloseServiceHandle(service_);
    service_ = nullptr;
}

std::wstring ScmServiceManager::commandLine(const std::string& programPath) {
    return L"\"" + wide(programPath) + L"\"";
}

int ScmServiceManager::openManager() {
    if (manager_) CloseServiceHandle(manager_);
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    return manager_ ? 0 : lastError();
}

int ScmServiceManager::createService(const ServiceDefinition& service) {
    closeService();
    const std::wstring command = commandLine(service.programPath);
    service_ = CreateServiceW(manager_, wide(service.name).c_str(), wide(service.displayName).c_str(),
                              SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                              command.c_str(), nullptr, nullptr, L"\0", nullptr, nullptr);
    return service_ ? 0 : lastError();
}

int ScmServiceManager::openService(const std::string& name) {
    closeService();
    service_ = OpenServiceW(manager_, wide(name).c_str(), SERVICE_ALL_ACCESS);
    return service_ ? 0 : lastError();
}

bool ScmServiceManager::stopService(const std::string& /*name*/) {
    SERVICE_STATUS status{};
    // True means that the stop request was accepted, not that the service has stopped; queryState
    // shows when it has.
    return service_ && ControlService(service_, SERVICE_CONTROL_STOP, &status);
}

std::optional<std::uint32_t> ScmServiceManager::queryState(const std::string& /*name*/) {
    SERVICE_STATUS status{};
    if (!service_ || !QueryServiceStatus(service_, &status)) return std::nullopt;
    return status.dwCurrentState;
}

int ScmServiceManager::deleteService(const std::string& /*name*/) {
    if (!service_) return ERROR_INVALID_HANDLE;
    // The manager only marks the service for deletion: it goes once it has stopped and all handles
    // to it are closed, service_ included.
    return DeleteService(service_) ? 0 : lastError();
}

int ScmServiceManager::startDispatcher(const std::function<void()>& serviceMain) {
    // The name is not looked at for an own-process service, but may not be empty.
    wchar_t name[] = L"qvalbService";
    const SERVICE_TABLE_ENTRYW table[] = {{name, serviceMainEntry}, {nullptr, nullptr}};
    runningServiceMain = &serviceMain;
    // Returns once the service has stopped, or at once with error 1063 when the program was not
    // started by the manager.
    const BOOL dispatched = StartServiceCtrlDispatcherW(table);
    const int error = dispatched ? 0 : lastError();
    runningServiceMain = nullptr;
    return error;
}

int ScmServiceManager::registerControlHandler(std::function<void(std::uint32_t control)> handler) {
    {
        // The handler is stored before registration, since a control may arrive as soon as
        // controlEntry is known to the manager.
        std::lock_guard lock(entryMutex);
        controlHandler = std::move(handler);
    }
    statusHandle_ = RegisterServiceCtrlHandlerExW(dispatchedName.c_str(), controlEntry, nullptr);
    return statusHandle_ ? 0 : lastError();
}

int ScmServiceManager::setStatus(const ServiceStatus& status) {
    SERVICE_STATUS record{status.serviceType,
                          status.currentState,
                          status.controlsAccepted,
                          status.win32ExitCode,
                          status.serviceSpecificExitCode,
                          status.checkPoint,
                          status.waitHint};
    // Needs the handle from registerControlHandler; before that it is null and the report fails.
    return SetServiceStatus(statusHandle_, &record) ? 0 : lastError();
}

std::string ScmServiceManager::errorText(int error) const {
    return utf8(systemMessage(static_cast<unsigned long>(error)));
}

}  // namespace qv::platform::win32

namespace qv::platform {

std::unique_ptr<ServiceManager> makeSystemServiceManager() { return std::make_unique<win32::ScmServiceManager>(); }

}  // namespace qv::platform
