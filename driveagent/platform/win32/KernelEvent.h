#pragma once
// A named auto-reset event of the Windows kernel ("Global\QVDMP-3-Disconnect"):
// created non-signalled, or opened when another party made it first. Taking it
// is a wait of no time, which resets it.

#include <string_view>

#include "driveagent/platform/NamedEvent.h"

namespace qv::dm::platform::win32 {

class KernelEvent : public NamedEvent {
public:
    KernelEvent() = default;
    ~KernelEvent() override { close(); }
    KernelEvent(const KernelEvent&) = delete;
    KernelEvent& operator=(const KernelEvent&) = delete;

    Expected<void, int> open(std::u16string_view name) override;
    void close() override;
    bool isOpen() const override { return handle_ != nullptr; }
    Expected<bool, int> take() override;
    WaitHandle waitHandle() const override { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

// Signals a named event from outside the agent (the peer tool): 0 when it was
// signalled, else the system's error (2 when no agent has the event open).
unsigned long signalEvent(std::u16string_view name);

}  // namespace qv::dm::platform::win32
