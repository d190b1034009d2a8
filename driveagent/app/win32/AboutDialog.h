#pragma once
// The About box on Windows: dialog resource 100 of qvdmp.exe (243 x 84 dialog
// units, "MS Sans Serif" 8), shown modally, with the texts of the string table.

#include <windows.h>

namespace qv::dm {

inline constexpr int aboutDialogId = 100;
inline constexpr int aboutIconId = 101;
inline constexpr int aboutTextId = 102;

void showAboutDialog(HINSTANCE instance, HWND owner);

}  // namespace qv::dm
