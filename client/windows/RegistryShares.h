#pragma once
// Where a Windows user's shares are configured: one value per drive under
// Software\Quorvane\Velgrade Client\Shares, the user's own (HKEY_CURRENT_USER)
// over the machine's defaults (HKEY_LOCAL_MACHINE).

#include <windows.h>

#include <string>
#include <vector>

#include "client/options/ShareSettings.h"

namespace qv::dm::client::win32 {

inline constexpr wchar_t sharesKey[] = L"Software\\Quorvane\\Velgrade Client\\Shares";

// The values of root\subkey; none when the key is missing. A REG_EXPAND_SZ
// text has its %VARIABLES% expanded (smb://fileserver/%USERNAME%).
std::vector<ShareValue> readShareValues(HKEY root, const std::wstring& subkey);

// The shares of the user running the client, with a line per value left out.
ShareSettings readConfiguredShares(HKEY machineRoot = HKEY_LOCAL_MACHINE, HKEY userRoot = HKEY_CURRENT_USER,
                                   const std::wstring& subkey = sharesKey);

}  // namespace qv::dm::client::win32
