/*
 * Tests CServiceModule, which handles the command line, installs and removes the service, and
 * reports its status, against a fake service manager, a fake event log and a registry in a
 * temporary folder. The tests set error codes, states and controls in the fake manager and then
 * compare the printed text, the logged events and the reported statuses. ScriptedService stands
 * where the agent would be: the module calls its run and stop, and run calls back into the module
 * with its status. Pauses are recorded instead of slept, so waiting for a stop takes no time.
 */
#include "lbagent/service/ServiceModule.h"

#include <gtest/gtest.h>

#include "lbagent/config/ServiceKey.h"
#include "support/platform/linux/FileRegistry.h"
#include "tests/lbagent/fakes/FakeServiceManager.h"
#include "tests/support/TempDir.h"
#include "tests/support/fakes/FakeEventLog.h"

namespace qv {
namespace {

using Strings = std::vector<std::string>;

// A service whose run reports start pending and running, as the agent's does,
// and then waits for the stop control the test gives it.
class ScriptedService : public IAgentService {
public:
    // Set by the fixture before a test body begins; run uses it without a check.
    CServiceModule* module = nullptr;
    // Runs inside run, after the running state is reported, so a test can send controls to a live
    // service. When it is empty, run returns at once.
    std::function<void()> whileRunning;
    int runs = 0;
    int stops = 0;

    // A report that fails ends the run before the next step, so whileRunning is reached only when
    // both went through.
    void run(const std::vector<std::string>&) override {
        ++runs;
        if (!module->setStatus(platform::service::StartPending, 0, 3000)) return;
        if (!module->setStatus(platform::service::Running, 0, 0)) return;
        if (whileRunning) whileRunning();
    }
    // Merely counts: run does not wait for it, and returns when whileRunning does.
    void stop() override { ++stops; }
};

class ServiceModuleTest : public ::testing::Test {
protected:
    ServiceModuleTest() {
        // The two need each other's address. Both are constructed by the time this body runs, so
        // the pointers refer to live objects.
        module.setService(&service);
        service.module = &module;
    }

    // The marker keeps an absent value apart from one that was stored empty.
    std::string value(const std::string& key, const std::string& name) {
        return CServiceKey(key, registry).readString(name).value_or("<missing>");
    }

    test::TempDir dir;
    platform::FileRegistry registry{dir / "registry"};
    test::FakeServiceManager manager;
    test::FakeEventLog eventLog;
    std::string output;
    std::vector<unsigned> sleeps;
    // Built from the members above it, so it has to be declared after them.
    CServiceModule module{manager, eventLog, registry, [this](const std::string& text) { output += text; },
                          [this](unsigned ms) { sleeps.push_back(ms); }};
    ScriptedService service;
};

const std::string usage =
    "qvalbserv -install          to install the service\n"
    "qvalbserv -remove           to remove the service\n"
    "qvalbserv -debug <params>   to run as a console app for debugging\n"
    "\nStartServiceCtrlDispatcher being called.\n"
    "This may take several seconds.  Please wait.\n";

TEST_F(ServiceModuleTest, CommandLine) {
    struct Case {
        Strings arguments;
        std::string printed;
    };
    // A command may begin with a slash and be written in capitals; "install" without a leading
    // sign is no command and gets the usage text.
    const Case cases[] = {
        {{"qvalbservice", "/INSTALL"}, "Quorvane Load Balancing Service installed.\n"},
        {{"qvalbservice", "-bogus"}, usage},
        {{"qvalbservice", "install"}, usage},
        {{"qvalbservice"}, usage},
    };
    // Makes the dispatcher fail, so each case that prints the usage also logs an error. The
    // install case never gets that far, hence three reports for four cases. The result of main is
    // 0 either way.
    manager.dispatcherError = 95;
    for (const Case& c : cases) {
        output.clear();
        manager.created.clear();
        EXPECT_EQ(module.main(c.arguments), 0);
        EXPECT_EQ(output, c.printed);
    }
    ASSERT_EQ(eventLog.reports.size(), 3u);  // the dispatcher failed three times
    EXPECT_EQ(eventLog.reports[0].type, platform::EventType::Error);
    EXPECT_EQ(eventLog.reports[0].id, 0u);
    EXPECT_EQ(eventLog.reports[0].strings,
              (Strings{"qvalbService", "Failed to start - StartServiceCtrlDispatcher failed."}));
    EXPECT_EQ(eventLog.deregistered.size(), 3u);
}

TEST_F(ServiceModuleTest, InstallWritesTheSettingsOfItsCommandLine) {
    // Pairs of a name and a value are stored until an argument that is no switch turns up. Here
    // port, allow and allowadmin are stored, and "x" ends the reading before windowsize.
    module.main({"qvalbservice", "-install", "-port", "4000", "-allow", "10.0.0.5 10.0.0.6", "-allowadmin", "10.0.0.5",
                 "x", "5", "-windowsize", "4"});
    ASSERT_EQ(manager.created.size(), 1u);
    EXPECT_EQ(manager.created[0].name, "qvalbService");
    EXPECT_EQ(manager.created[0].displayName, "Quorvane Load Balancing Service");
    EXPECT_FALSE(manager.created[0].programPath.empty());
    const std::string key = "qvalbService";
    EXPECT_EQ(value(key, "Description"), "Communicates load information to Quorvane");
    EXPECT_EQ(value(key, "port"), "4000");
    EXPECT_EQ(value(key, "allow"), "10.0.0.5 10.0.0.6");
    EXPECT_EQ(value(key, "allowadmin"), "10.0.0.5");
    EXPECT_EQ(value(key, "windowsize"), "<missing>");  // the x stopped the settings
    EXPECT_EQ(value("EventLog\\Application\\qvalbService", "EventMessageFile"), manager.created[0].programPath);

    // A registry of its own, since the first one already holds a port. A last switch without a
    // value is not stored, yet the install itself goes on.
    test::TempDir other;
    platform::FileRegistry fresh{other / "registry"};
    CServiceModule second{manager, eventLog, fresh, [this](const std::string& text) { output += text; }, {}};
    second.main({"qvalbservice", "-install", "-port"});
    EXPECT_TRUE(CServiceKey("qvalbService", fresh).exists("Description"));
    EXPECT_FALSE(CServiceKey("qvalbService", fresh).exists("port"));
}

TEST_F(ServiceModuleTest, InstallAndRemoveFailuresCarryTheErrorText) {
    manager.openManagerError = 13;
    module.install({"qvalbservice", "-install"});
    manager.openManagerError = 0;
    manager.createError = 17;
    manager.errorMessage = "File exists";
    module.install({"qvalbservice", "-install"});
    manager.openServiceError = 2;
    manager.errorMessage = "No such file or directory";
    module.remove();
    manager.openServiceError = 0;
    manager.deleteError = 1;
    // Text that does not fit is left out whole, along with its code, instead of being cut short.
    // The codes above are in hexadecimal: 13 is 0xd and 17 is 0x11.
    manager.errorMessage = std::string(243, 'x');  // too long for the text buffer
    module.remove();
    EXPECT_EQ(output,
              "OpenSCManager failed - Access is denied. (0xd)\n"
              "CreateService failed - File exists (0x11)\n"
              "OpenService failed - No such file or directory (0x2)\n"
              "DeleteService failed - \n");
}

TEST_F(ServiceModuleTest, RemoveWaitsForTheStopWithADotPerSecond) {
    manager.acceptStop = true;
    // One dot and one pause of a second go with each state read, the final one included: three
    // states, three dots, three pauses.
    manager.states = {platform::service::StopPending, platform::service::StopPending, platform::service::Stopped};
    module.remove();
    EXPECT_EQ(output,
              "Stopping Quorvane Load Balancing Service..."
              "\nQuorvane Load Balancing Service stopped.\n"
              "Quorvane Load Balancing Service removed.\n");
    EXPECT_EQ(sleeps, (std::vector<unsigned>{1000, 1000, 1000}));
    EXPECT_EQ(manager.deleted, Strings{"qvalbService"});

    output.clear();
    // A service that is still running, not stopping, ends the wait after a single dot, and is
    // deleted all the same.
    manager.states = {platform::service::Running};
    module.remove();
    EXPECT_EQ(output,
              "Stopping Quorvane Load Balancing Service.\nQuorvane Load Balancing Service failed to stop.\n"
              "Quorvane Load Balancing Service removed.\n");
}

TEST_F(ServiceModuleTest, StatusSequenceOfARunStoppedByTheManager) {
    service.whileRunning = [this] {
        manager.controlHandler(platform::service::ControlInterrogate);
        manager.controlHandler(platform::service::ControlStop);
    };
    module.main({"qvalbservice"});
    EXPECT_EQ(service.stops, 1);
    struct Expected {
        std::uint32_t state, checkPoint, waitHint, accepted;
    };
    // The check point counts the pending reports, 1 and 2 at the start and 3 at the stop, while
    // running and stopped report 0 without resetting the count. Controls are accepted from the
    // running state on, and an interrogation repeats the last status.
    const Expected expected[] = {
        {platform::service::StartPending, 1, 3000, 0},                                         // service main
        {platform::service::StartPending, 2, 3000, 0},                                         // the run
        {platform::service::Running, 0, 0, 1},         {platform::service::Running, 0, 0, 1},  // interrogation
        {platform::service::StopPending, 3, 0, 1},     {platform::service::Stopped, 0, 0, 1},
    };
    ASSERT_EQ(manager.reported.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& status = manager.reported[i];
        EXPECT_EQ(status.serviceType, platform::service::OwnProcess) << i;
        EXPECT_EQ(status.currentState, expected[i].state) << i;
        EXPECT_EQ(status.checkPoint, expected[i].checkPoint) << i;
        EXPECT_EQ(status.waitHint, expected[i].waitHint) << i;
        EXPECT_EQ(status.controlsAccepted, expected[i].accepted) << i;
        EXPECT_EQ(status.win32ExitCode, 0u) << i;
    }
}

TEST_F(ServiceModuleTest, AFailedStatusReportIsLoggedAndEndsTheStart) {
    // The very first report, start pending, already fails, so the service is never run.
    manager.statusError = 5;
    module.main({"qvalbservice"});
    EXPECT_EQ(service.runs, 0);
    ASSERT_FALSE(eventLog.reports.empty());
    EXPECT_EQ(eventLog.reports[0].strings[1],
              "Failed to notify Service Control Mamager of status - SetServiceStatus failed");
}

TEST_F(ServiceModuleTest, DebugRunsInTheForegroundWithoutReports) {
    // Code 0 is handled and stops the service; code 2 below is not handled and leaves the count of
    // stops at one.
    service.whileRunning = [this] { EXPECT_TRUE(module.consoleHandler(0)); };
    module.main({"qvalbservice", "-Debug"});
    EXPECT_TRUE(module.isDebug());
    EXPECT_EQ(service.runs, 1);
    EXPECT_EQ(service.stops, 1);
    EXPECT_FALSE(module.consoleHandler(2));
    // The run did call setStatus and got past it, so in debug mode the call succeeds without
    // telling the manager.
    EXPECT_TRUE(manager.reported.empty());
    EXPECT_EQ(output, "Debugging Quorvane Load Balancing Service.\nStopping Quorvane Load Balancing Service.\n");
}

}  // namespace
}  // namespace qv
