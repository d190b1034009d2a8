/*
 * Posts each task as a queued call, so none runs inside post itself.
 */
#include "driveagent/app/QtDispatcher.h"

#include <QMetaObject>

namespace qv::dm {

void QtDispatcher::post(std::function<void()> task) {
    QMetaObject::invokeMethod(&receiver_, std::move(task), Qt::QueuedConnection);
}

}  // namespace qv::dm
