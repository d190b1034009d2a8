/*
 * Owns the frame window and drives it from a message loop that gives waiting messages priority
 * over the polling step. createMainFrame has to come before showMainFrame, which uses the frame
 * without a check, while run copes with a missing one.
 */
#include "driveagent/app/win32/WinAgentUi.h"

#include "driveagent/app/win32/AboutDialog.h"
#include "resources/driveagent/DriveAgentStrings.h"
#include "support/platform/win32/WideText.h"

namespace qv::dm {

using qv::platform::win32::wide;

WinAgentUi::WinAgentUi(HINSTANCE instance)
    : instance_(instance), activationMessage_(::RegisterWindowMessageW(wide(strings::activationMessage).c_str())) {}

WinAgentUi::~WinAgentUi() { mainFrame_.reset(); }

bool WinAgentUi::claimSession() {
    HWND first = ::FindWindowW(nullptr, wide(strings::windowTitle).c_str());
    if (first == nullptr) return true;
    ::PostMessageW(first, activationMessage_, 0, 0);
    return false;
}

void WinAgentUi::createMainFrame(FrameParts parts) {
    mainFrame_ = std::make_unique<FrameWindow>(std::move(parts), instance_, activationMessage_, [this] {
        // mainFrame_ is read when the box is opened, not when the lambda is made, so it is set by
        // then. A hidden frame is not used as owner.
        showAboutDialog(instance_, ::IsWindowVisible(mainFrame_->handle()) ? mainFrame_->handle() : nullptr);
    });
    mainFrame_->create();
}

void WinAgentUi::showMainFrame() { mainFrame_->show(); }

void WinAgentUi::startPolling(std::function<void()> step) { step_ = std::move(step); }

int WinAgentUi::run() {
    MSG message{};
    for (;;) {
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) return static_cast<int>(message.wParam);
            // Fetched anew for each message, because the handle becomes null once the window is
            // destroyed. A translated shortcut has already been sent as WM_COMMAND and must not be
            // dispatched again.
            HWND frame = mainFrame_ ? mainFrame_->handle() : nullptr;
            if (frame != nullptr && ::TranslateAcceleratorW(frame, mainFrame_->accelerators(), &message)) continue;
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        // Idle: one polling step (it waits at most 100 ms), or sleep until a message comes.
        if (step_)
            step_();
        else
            ::WaitMessage();
    }
}

}  // namespace qv::dm
