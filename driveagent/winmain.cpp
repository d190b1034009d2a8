// qvdmp.exe: the drive-mapping agent of a Windows terminal-server session.
// Builds the agent from the real pieces of the system (the session's virtual
// channel, kernel events, WNet, Explorer, the registry, the event log) and
// runs the Win32 message loop.

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <string>
#include <vector>

#include "driveagent/app/AgentApp.h"
#include "driveagent/app/win32/WinAgentUi.h"
#include "driveagent/channel/ServerChannel.h"
#include "driveagent/platform/win32/ShellDriveList.h"
#include "driveagent/platform/win32/WNetConnections.h"
#include "driveagent/platform/win32/WinTimers.h"
#include "resources/driveagent/DriveAgentMessages.h"
#include "resources/driveagent/DriveAgentStrings.h"
#include "support/platform/win32/WideText.h"
#include "support/terminal/TerminalServer.h"

namespace {

// Copies unit by unit; wchar_t is 16 bits wide on Windows, so surrogate pairs come through
// unchanged.
std::u16string textOf(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

std::u16string executablePath() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    // GetModuleFileNameW returns the buffer size when the path is cut off and 0 on failure; both
    // give an empty string instead of a partial path.
    return textOf(std::wstring_view(path, length < MAX_PATH ? length : 0));
}

// The temporary directory (with its trailing backslash) and "QVATDM.log", at most MAX_PATH characters.
std::optional<std::u16string> logFilePath() {
    wchar_t directory[MAX_PATH] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH, directory);
    // When the buffer is too small, GetTempPathW returns the size it needs and not the length it
    // wrote, so such a value must not reach the view below.
    if (length == 0 || length >= MAX_PATH) return std::nullopt;
    std::u16string path = textOf(std::wstring_view(directory, length)) + std::u16string(qv::dm::strings::logFileName);
    // Leaves room for a terminating zero: a directory of 249 characters and the 10 of "QVATDM.log"
    // make 259 and pass, one more makes 260 and gives nullopt.
    if (path.size() >= MAX_PATH) return std::nullopt;
    return path;
}

std::vector<std::string> arguments() {
    int count = 0;
    LPWSTR* list = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> result;
    for (int i = 1; i < count; ++i) result.push_back(qv::platform::win32::utf8(list[i]));
    ::LocalFree(list);
    return result;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // The shell's folders (Explorer's drive names) need a single-threaded apartment.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // The inner block destroys the agent and the services before CoUninitialize, since COM objects
    // must not be released after it.
    int exitCode = 0;
    {
        namespace win = qv::dm::platform::win32;
        qv::platform::Registry& registry = qv::platform::systemRegistry();
        qv::dm::AgentSettings settings = qv::dm::readAgentSettings(registry);
        qv::dm::DriveServices services;
        services.drives = std::make_unique<win::ShellDriveList>();
        services.connections = std::make_unique<win::WNetConnections>();
        services.timers = std::make_unique<win::WinTimers>();
        auto ui = std::make_unique<qv::dm::WinAgentUi>(instance);
        // Taken before ui is moved away: the move hands on the ownership but leaves the object
        // where it is, so loop stays valid while its new owner keeps it.
        qv::dm::WinAgentUi& loop = *ui;
        qv::dm::AgentEnvironment environment{
            registry,
            qv::platform::makeSystemEventLog(qv::driveAgentMessages()),
            qv::dm::platform::systemSessionPlatform(),
            std::make_unique<qv::dm::ServerChannel>(),
            executablePath(),
            logFilePath(),
            [] { return qv::isTerminalServer(); },
            std::move(services),
            std::move(ui),
        };
        qv::dm::CAgentApp agent(std::move(environment), std::move(settings));

        const std::vector<std::string> words = arguments();
        const std::vector<std::string_view> views(words.begin(), words.end());
        qv::dm::CAgentCommandLineInfo commandLine;
        commandLine.parse(views);
        // When initInstance returns false, the message loop does not run and the exit code stays
        // 0.
        if (agent.initInstance(commandLine)) exitCode = loop.run();
    }
    // S_FALSE, for an apartment that was already initialised, counts as success and needs its
    // CoUninitialize as well; a failed call must not be balanced.
    if (SUCCEEDED(com)) ::CoUninitialize();
    return exitCode;
}
