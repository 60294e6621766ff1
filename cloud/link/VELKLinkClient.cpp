#include "VELKLinkClient.h"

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
            moveToThread(caller);
            quit();
        },
        Qt::BlockingQueuedConnection);
    wait();
}
