#pragma once
// A named auto-reset event as a FIFO in the user's events directory (see
// RuntimePaths.h for the file name). A signal is one byte written; the agent
// holds the FIFO open for reading and writing, so it never sees a hang-up,
// and taking the event drains every pending byte as one signal.

#include <string>
#include <string_view>

#include "driveagent/platform/NamedEvent.h"

namespace qv::dm::platform::linux_ {

class FifoEvent : public NamedEvent {
public:
    FifoEvent() = default;
    ~FifoEvent() override;
    FifoEvent(const FifoEvent&) = delete;
    FifoEvent& operator=(const FifoEvent&) = delete;

    bool open(std::u16string_view name) override;
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }
    EventState take() override;
    int lastError() const override { return lastError_; }
    WaitHandle waitHandle() const override { return fd_; }

private:
    int fd_ = -1;
    int lastError_ = 0;
};

enum class SignalResult {
    Delivered,   // the event is signalled (or already was)
    NoListener,  // nobody has the event open: the signal is dropped
    Failed,      // the FIFO could not be made or written (errno tells why)
};

// Signals a named event from outside the agent (the peer tool, session hooks).
SignalResult signalEvent(std::u16string_view name);

}  // namespace qv::dm::platform::linux_
