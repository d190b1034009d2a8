#pragma once
// The seam of a named auto-reset event that another party signals: the agent
// creates or opens it, waits on it and takes each signal once.

#include <string_view>

#include "driveagent/platform/WaitHandle.h"

namespace qv::dm::platform {

enum class EventState { NotSignalled, Signalled, Failed };

class NamedEvent {
public:
    virtual ~NamedEvent() = default;
    // Creates the event non-signalled, or opens it when it exists.
    virtual bool open(std::u16string_view name) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Takes a pending signal without waiting, resetting the event.
    virtual EventState take() = 0;
    virtual int lastError() const = 0;
    virtual WaitHandle waitHandle() const = 0;
};

}  // namespace qv::dm::platform
