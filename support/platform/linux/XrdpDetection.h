#pragma once
// Terminal services on Linux are xrdp: its session manager's configuration
// file tells that it is installed.

#include <string>

namespace qv::platform {

inline constexpr const char* xrdpSessionManagerConfig = "/etc/xrdp/sesman.ini";

bool xrdpInstalled(const std::string& sessionManagerConfig = xrdpSessionManagerConfig);

}  // namespace qv::platform
