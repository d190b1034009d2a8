#pragma once
// The seam of a named auto-reset event that another party signals: the agent
// creates or opens it, waits on it and takes each signal once. Errors carry
// the system's error number.

#include <string_view>

#include "driveagent/platform/WaitHandle.h"
#include "support/error/Expected.h"

namespace qv::dm::platform {

class NamedEvent {
public:
    virtual ~NamedEvent() = default;
    // Creates the event non-signalled, or opens it when it exists.
    virtual Expected<void, int> open(std::u16string_view name) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Takes a pending signal without waiting, resetting the event: whether one was pending.
    virtual Expected<bool, int> take() = 0;
    virtual WaitHandle waitHandle() const = 0;
};

}  // namespace qv::dm::platform
