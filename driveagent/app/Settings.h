#pragma once
// The agent's settings in the registry: the key under HKEY_LOCAL_MACHINE, the
// value names, and the event-source key of the event log.

#include <cstdint>
#include <string>
#include <string_view>

#include "resources/driveagent/DriveAgentStrings.h"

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

inline constexpr std::uint32_t defaultInitialTimeoutMs = 3000;
inline constexpr std::uint32_t defaultSubsequentTimeoutMs = 1000;

inline constexpr std::u16string_view eventSourceKey = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\qvatdm";
inline constexpr std::u16string_view eventSourceName = u"qvatdm";
inline constexpr std::u16string_view eventMessageFile = u"EventMessageFile";
inline constexpr std::u16string_view typesSupported = u"TypesSupported";
inline constexpr std::uint32_t allEventTypes = 7;  // error, warning, information

}  // namespace qv::dm::settings
