/*
 * Lets a thread wait without freezing its windows, and hands calls over to an object's thread.
 */
#include "windowthread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

namespace toravel {

void ServeEventsUntil(const std::function<bool()>& fnDone) {
    while (!fnDone()) {
        // Sleeps until an event arrives, so whatever makes fnDone true must also post one to this
        // thread.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void RunOnThreadOf(QObject* pObject, const std::function<void()>& fn) {
    if (QThread::currentThread() == pObject->thread()) {
        fn();
    } else {
        QMetaObject::invokeMethod(pObject, fn, Qt::BlockingQueuedConnection);
    }
}

} // namespace toravel
