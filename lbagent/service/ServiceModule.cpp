/*
 * Picks a way to run from the first argument: install, remove, debug on the console or, with
 * anything else, the service dispatcher, which is given serviceMain() to call. Debugging and
 * serving both go through run(), which hands over to the object set by setService(), and stop
 * requests reach that object from the control handler or the console handler. State changes are
 * reported by setStatus() under a mutex, as reports come from more than one thread. Error codes
 * are kept in lastError_, from which getLastErrorText() makes the text that install() and remove()
 * print.
 */
#include "lbagent/service/ServiceModule.h"

#include <algorithm>
#include <cctype>

#include "lbagent/config/ServiceKey.h"
#include "lbagent/platform/ConsoleControl.h"
#include "lbagent/platform/ProgramPath.h"
#include "lbagent/service/ServiceIdentity.h"
#include "support/format/Format.h"

namespace qv {

namespace {

bool isOption(const std::string& argument) { return !argument.empty() && (argument[0] == '-' || argument[0] == '/'); }

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts are needed since std::tolower is undefined for a negative char.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// The manager, the event log and the registry are kept by reference, so they must outlive the
// module.
CServiceModule::CServiceModule(platform::ServiceManager& manager, platform::EventLog& eventLog,
                               platform::Registry& registry, Console console, Sleep sleep)
    : manager_(manager),
      eventLog_(eventLog),
      registry_(registry),
      console_(std::move(console)),
      sleep_(std::move(sleep)) {}

// Without a service object run() returns at once and stop() does nothing, so setService() has to
// come before main() if anything is to be served.
void CServiceModule::run(const std::vector<std::string>& arguments) {
    if (service_) service_->run(arguments);
}

void CServiceModule::stop() {
    if (service_) service_->stop();
}

// The option may start with '-' or '/' and be in any case: "/Install" is the same as "-install".
// An unknown option goes on to the dispatcher, just as no option does.
int CServiceModule::main(const std::vector<std::string>& arguments) {
    if (arguments.size() > 1 && isOption(arguments[1])) {
        const std::string_view command = std::string_view(arguments[1]).substr(1);
        if (equalsIgnoringCase(command, "install")) {
            install(arguments);
            return 0;
        }
        if (equalsIgnoringCase(command, "remove")) {
            remove();
            return 0;
        }
        if (equalsIgnoringCase(command, "debug")) return debug(arguments) ? 0 : 1;
    }
    printUsage();
    // The callback refers to arguments, so it must not be called after main() has returned.
    lastError_ = manager_.startDispatcher([this, &arguments] { serviceMain(arguments); });
    if (lastError_ != 0)
        logEvent(platform::EventType::Error, 0, "Failed to start - StartServiceCtrlDispatcher failed.");
    // serviceMain() sets exitCode_ when the run could not serve; 1066 there becomes 1 as the
    // program's own status.
    return exitCode_ == 0 ? 0 : 1;
}

void CServiceModule::printUsage() const {
    print(format("%s -install          to install the service\n", service::programName));
    print(format("%s -remove           to remove the service\n", service::programName));
    print(format("%s -debug <params>   to run as a console app for debugging\n", service::programName));
    print("\nStartServiceCtrlDispatcher being called.\n");
    print("This may take several seconds.  Please wait.\n");
}

// The control handler is registered first because Windows takes status reports only through the
// handle that registration gives. Once it is registered, Stopped is the last report, even when the
// first one failed and run() was skipped.
void CServiceModule::serviceMain(const std::vector<std::string>& arguments) {
    lastError_ = manager_.registerControlHandler([this](std::uint32_t control) { controlHandler(control); });
    if (lastError_ != 0) return;
    status_.serviceType = platform::service::OwnProcess;
    status_.serviceSpecificExitCode = 0;
    if (setStatus(platform::service::StartPending, 0, 3000)) run(arguments);
    // Asked after the run and before the last report, so that Stopped carries 1066 for a run that
    // could not serve and 0 otherwise.
    if (service_ && service_->failure()) exitCode_ = serviceSpecificError;
    setStatus(platform::service::Stopped, exitCode_, 0);
}

void CServiceModule::controlHandler(std::uint32_t control) {
    if (control == platform::service::ControlStop) {
        // Reported before stop(), so that the manager knows of the stop while the run winds down.
        // Stopped follows from serviceMain() once run() has returned.
        setStatus(platform::service::StopPending, 0, 0);
        stop();
        return;
    }
    // Any other control is answered by reporting the present state again. The state is copied and
    // the lock released first, as setStatus() locks the same mutex, which is not recursive, and
    // would deadlock.
    std::uint32_t current;
    {
        std::lock_guard lock(statusMutex_);
        current = status_.currentState;
    }
    setStatus(current, 0, 0);
}

// Takes Ctrl+C and Ctrl+Break only; false leaves any other event to the next handler.
bool CServiceModule::consoleHandler(std::uint32_t type) {
    if (type != platform::CtrlC && type != platform::CtrlBreak) return false;
    print(format("Stopping %s.\n", service::displayName));
    stop();
    return true;
}

bool CServiceModule::setStatus(std::uint32_t state, std::uint32_t exitCode, std::uint32_t waitHint) {
    // When debugging there is no service manager to tell, so a report succeeds without touching
    // the status.
    if (debug_) return true;
    int error;
    {
        std::lock_guard lock(statusMutex_);
        status_.controlsAccepted = state == platform::service::StartPending ? 0 : platform::service::AcceptStop;
        status_.currentState = state;
        status_.win32ExitCode = exitCode;
        status_.waitHint = waitHint;
        const bool settled = state == platform::service::Running || state == platform::service::Stopped;
        // Pending states get a rising check point as a sign of progress, settled ones get 0. A
        // plain start and stop with CAgentService reports StartPending 1, StartPending 2, Running
        // 0, StopPending 3 and Stopped 0.
        status_.checkPoint = settled ? 0 : checkPoint_++;
        error = manager_.setStatus(status_);
    }
    if (error != 0) {
        lastError_ = error;
        logEvent(platform::EventType::Error, 0,
                 "Failed to notify Service Control Mamager of status - SetServiceStatus failed");
    }
    return error == 0;
}

void CServiceModule::logEvent(platform::EventType type, std::uint32_t eventId, const std::string& text) {
    if (debug_) return;
    const auto source = eventLog_.registerSource(service::serviceName);
    if (!source) return;
    const std::string_view strings[] = {service::serviceName, text};
    // The service name is the first string of the event and the text the second; an empty text is
    // left out, so the event then has one string.
    source->report(type, eventId, std::span<const std::string_view>(strings, text.empty() ? 1 : 2));
}

std::string CServiceModule::getLastErrorText(std::size_t size) const {
    const std::string text = manager_.errorText(lastError_);
    // The 14 is made of 4 for " (0x", 8 for the longest hexadecimal code, 1 for ")" and 1 to
    // spare. With a size of 256 a message of 242 characters still fits, and one of 243 gives an
    // empty text.
    if (text.empty() || text.size() + 14 > size) return {};
    return format("%s (0x%x)", text, static_cast<unsigned>(lastError_));
}

void CServiceModule::install(const std::vector<std::string>& arguments) {
    const auto path = platform::programPath();
    if (!path) {
        lastError_ = path.error();
        print(format("Unable to install %s - %s\n", service::displayName, getLastErrorText(errorTextSize)));
        return;
    }
    if ((lastError_ = manager_.openManager()) != 0) {
        print(format("OpenSCManager failed - %s\n", getLastErrorText(errorTextSize)));
        return;
    }
    if ((lastError_ = manager_.createService({service::serviceName, service::displayName, *path})) != 0) {
        print(format("CreateService failed - %s\n", getLastErrorText(errorTextSize)));
        return;
    }
    print(format("%s installed.\n", service::displayName));

    CServiceKey key(service::serviceName, registry_);
    key.writeString("Description", service::description);
    // -install -port 4000 -samplerate 3000 stores "port" = "4000" and "samplerate" = "3000".
    for (std::size_t i = 2; i + 1 < arguments.size(); i += 2) {
        // Pairs are read from index 2 up to the first name that is not an option. A last option
        // without a value is not stored: "-port 4000 -samplerate" writes only "port".
        if (!isOption(arguments[i])) break;
        key.writeString(arguments[i].substr(1), arguments[i + 1]);
    }
    // Windows looks here for the file with the message texts of an event source; the key's name
    // must match the source that logEvent() registers.
    CServiceKey eventSource(std::string("EventLog\\Application\\") + service::serviceName, registry_);
    eventSource.writeString("EventMessageFile", *path);
    eventSource.writeDword("TypesSupported", 7);
}

void CServiceModule::remove() {
    if ((lastError_ = manager_.openManager()) != 0) {
        print(format("OpenSCManager failed - %s\n", getLastErrorText(errorTextSize)));
        return;
    }
    if ((lastError_ = manager_.openService(service::serviceName)) != 0) {
        print(format("OpenService failed - %s\n", getLastErrorText(errorTextSize)));
        return;
    }
    if (manager_.stopService(service::serviceName)) {
        print(format("Stopping %s.", service::displayName));
        sleep_(1000);
        std::optional<std::uint32_t> state;
        // An empty state also ends the wait and, being unequal to Stopped, is printed as a failure
        // to stop. The service is deleted in either case.
        while ((state = manager_.queryState(service::serviceName)) && *state == platform::service::StopPending) {
            print(".");
            sleep_(1000);
        }
        if (state == platform::service::Stopped)
            print(format("\n%s stopped.\n", service::displayName));
        else
            print(format("\n%s failed to stop.\n", service::displayName));
    }
    if ((lastError_ = manager_.deleteService(service::serviceName)) == 0)
        print(format("%s removed.\n", service::displayName));
    else
        print(format("DeleteService failed - %s\n", getLastErrorText(errorTextSize)));
}

bool CServiceModule::debug(const std::vector<std::string>& arguments) {
    // Set before the run: otherwise setStatus() would turn to the service manager, and
    // CAgentService::run() returns early when a report fails.
    debug_ = true;
    print(format("Debugging %s.\n", service::displayName));
    platform::setConsoleCtrlHandler([this](std::uint32_t type) { return consoleHandler(type); });
    run(arguments);
    platform::setConsoleCtrlHandler({});  // the run is over: nothing is left to stop
    const auto failure = service_ ? service_->failure() : std::nullopt;
    if (failure) print(*failure);
    return !failure;
}

}  // namespace qv
