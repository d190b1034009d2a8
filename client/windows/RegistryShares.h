#pragma once
// Where a Windows user's shares are configured: one key per RDP server (or
// *.DOMAIN) under Software\Quorvane\Velgrade Client\Shares, holding one value
// per drive, the user's own (HKEY_CURRENT_USER) over the machine's defaults
// (HKEY_LOCAL_MACHINE). Only the RDP server the client is connected to gets
// shares, and so their credentials: those of the key that names it most
// closely in each root (ServerPattern). A value right under Shares names no
// server and is never used.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "client/options/ShareSettings.h"

namespace qv::dm::client::win32 {

inline constexpr wchar_t sharesKey[] = L"Software\\Quorvane\\Velgrade Client\\Shares";

// The values of root\subkey; none when the key is missing. A REG_EXPAND_SZ
// text has its %VARIABLES% expanded (smb://fileserver/%USERNAME%).
std::vector<ShareValue> readShareValues(HKEY root, const std::wstring& subkey);

// The names of the keys right under root\subkey; none when it is missing.
std::vector<std::u16string> readSubkeyNames(HKEY root, const std::wstring& subkey);

// The shares for the RDP server named server, with a line per value left out.
ShareSettings readConfiguredShares(std::u16string_view server, HKEY machineRoot = HKEY_LOCAL_MACHINE,
                                   HKEY userRoot = HKEY_CURRENT_USER, const std::wstring& subkey = sharesKey);

// Whether any RDP server has shares configured, with a line for each value
// right under Shares, which is left out.
bool anyServerConfigured(std::vector<std::string>& lines, HKEY machineRoot = HKEY_LOCAL_MACHINE,
                         HKEY userRoot = HKEY_CURRENT_USER, const std::wstring& subkey = sharesKey);

}  // namespace qv::dm::client::win32
