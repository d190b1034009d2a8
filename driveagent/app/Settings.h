#pragma once
// The agent's settings in the registry: the key under HKEY_LOCAL_MACHINE, the
// value names, and the event-source key of the event log; AgentSettings is
// what they say, read once at start-up and handed to whoever needs it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "resources/driveagent/DriveAgentStrings.h"
#include "support/platform/Registry.h"

namespace qv::dm::settings {

// SOFTWARE\Quorvane\Velgrade
inline std::u16string keyPath() {
    return u"SOFTWARE\\" + std::u16string(strings::company) + u"\\" + std::u16string(strings::product);
}

inline constexpr std::u16string_view debug = u"Debug";
inline constexpr std::u16string_view visible = u"Visible";
inline constexpr std::u16string_view logToFile = u"Log to file";
inline constexpr std::u16string_view initialTimeout = u"Initial Timeout";
inline constexpr std::u16string_view subsequentTimeout = u"Subsequent Timeout";
inline constexpr std::u16string_view systemProcesses = u"System processes";
inline constexpr std::u16string_view logoffApplicationSessions = u"Logoff application sessions";

inline constexpr std::u16string_view eventSourceKey =
    u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\qvatdm";
inline constexpr std::u16string_view eventSourceName = u"qvatdm";
inline constexpr std::u16string_view eventMessageFile = u"EventMessageFile";
inline constexpr std::u16string_view typesSupported = u"TypesSupported";
inline constexpr std::uint32_t allEventTypes = 7;  // error, warning, information

}  // namespace qv::dm::settings

namespace qv::dm {

// The settings with their defaults; a missing key or value keeps the default,
// and so does every value of a file that another user than root could change:
// those settings would steer the agent of every session.
struct AgentSettings {
    std::uint32_t debugLevel = 1;  // the trace threshold
    bool visible = false;          // show the window at start-up
    bool logToFile = false;
    std::chrono::milliseconds initialTimeout{3000};     // first check of an application session
    std::chrono::milliseconds subsequentTimeout{1000};  // later checks
    std::u16string systemProcesses;                     // comma-separated process names
    bool logoffApplicationSessions = false;
    // Why the registry's settings were not used, when they were not.
    std::optional<qv::platform::RegistryDistrust> distrusted;
};

AgentSettings readAgentSettings(qv::platform::Registry& registry);

// Stores what the window's menu changes: "Debug", "Visible" and "Log to file".
// A key that cannot be created stores nothing (the registry key traces why).
void saveAgentSettings(qv::platform::Registry& registry, const AgentSettings& settings);

}  // namespace qv::dm
