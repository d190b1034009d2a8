/*
 * Shows a modal box from a dialog template and fills in its caption, version text and icon as it
 * opens, so the template itself needs none of them.
 */
#include "driveagent/app/win32/AboutDialog.h"

#include "resources/driveagent/DriveAgentStrings.h"
#include "support/platform/win32/WideText.h"

namespace qv::dm {

namespace {

INT_PTR CALLBACK aboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    using qv::platform::win32::wide;
    switch (message) {
        case WM_INITDIALOG:
            ::SetWindowTextW(dialog, wide(strings::aboutCaption).c_str());
            ::SetDlgItemTextW(dialog, aboutTextId, wide(strings::aboutVersion).c_str());
            ::SendDlgItemMessageW(
                dialog, aboutIconId, STM_SETICON,
                reinterpret_cast<WPARAM>(::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION))), 0);
            // TRUE lets the dialog manager give the focus to the first control.
            return TRUE;
        case WM_COMMAND:
            // Esc and the close box also arrive as IDCANCEL, so this one test covers each way out.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                ::EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default: return FALSE;
    }
}

}  // namespace

void showAboutDialog(HINSTANCE instance, HWND owner) {
    ::DialogBoxParamW(instance, MAKEINTRESOURCEW(aboutDialogId), owner, aboutProc, 0);
}

}  // namespace qv::dm
