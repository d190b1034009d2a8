#pragma once
// A named auto-reset event as a FIFO in the user's events directory (see
// RuntimePaths.h for the file name). A signal is one byte written; the agent
// holds the FIFO open for reading and writing, so it never sees a hang-up,
// and taking the event drains every pending byte as one signal.

#include <string>
#include <string_view>

#include "driveagent/platform/NamedEvent.h"
#include "support/platform/linux/UniqueFd.h"

namespace qv::dm::platform::linux_ {

class FifoEvent : public NamedEvent {
public:
    Expected<void, int> open(std::u16string_view name) override;
    void close() override { fd_.reset(); }
    bool isOpen() const override { return fd_.valid(); }
    Expected<bool, int> take() override;
    WaitHandle waitHandle() const override { return fd_.get(); }

private:
    qv::platform::UniqueFd fd_;
};

enum class SignalResult {
    Delivered,   // the event is signalled (or already was)
    NoListener,  // nobody has the event open: the signal is dropped
    Failed,      // the FIFO could not be made or written (errno tells why)
};

// Signals a named event from outside the agent (the peer tool, session hooks).
SignalResult signalEvent(std::u16string_view name);

}  // namespace qv::dm::platform::linux_
