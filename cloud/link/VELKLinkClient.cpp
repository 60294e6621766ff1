#include "VELKLinkClient.h"

#include <QTimer>

VELKLinkClient::VELKLinkClient(QObject *parent) : QThread(parent) {}

void VELKLinkClient::endThread()
{
    QThread *caller = QThread::currentThread();
    if (!isRunning() || caller == this) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, caller] {
            releaseThreadObjects();
            // Also the timers other parts of the library made children of the
            // client to run in its thread (the video data's hold limit): a
            // timer that moves while it runs has Qt post its registration to
            // the caller's thread, which at the application's end never gets
            // to it, and the list Qt made for it is lost.
            for (QTimer *timer : findChildren<QTimer *>()) {
                timer->stop();
            }
            moveToThread(caller);
            quit();
        },
        Qt::BlockingQueuedConnection);
    wait();
}
