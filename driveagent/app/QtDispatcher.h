#pragma once
// Hands work to the agent's thread through Qt's event loop: a queued call on
// an object of that thread.

#include <QObject>

#include "driveagent/platform/Dispatcher.h"

namespace qv::dm {

class QtDispatcher : public platform::Dispatcher {
public:
    void post(std::function<void()> task) override;

private:
    QObject receiver_;  // lives on the thread that made the dispatcher
};

}  // namespace qv::dm
