#pragma once

#include "velkcloud_export.h"

#include <QThread>

// Base of the two link clients. Each client is a thread object that lives in
// its own thread: the constructor moves the object into itself, and run()
// builds sockets and timers there.
class VELKCLOUD_EXPORT VELKLinkClient : public QThread
{
    Q_OBJECT
public:
    // Ends the link thread in order: what run() built is released in the link
    // thread, every timer among the client's children stops, the client
    // object returns to the calling thread and the event loop ends; returns
    // when the thread has finished. The program never ends its links (it
    // leaves them to the end of the process); the facade calls this when the
    // application object goes away, tests between their cases. Must not be
    // called from the link thread itself.
    void endThread();

signals:
    // The server did not answer three heartbeats in a row (TCP only).
    void serverIsOffline();

protected:
    explicit VELKLinkClient(QObject *parent = nullptr);

    // Runs in the link thread from endThread(): stop timers, close and free
    // the socket and whatever else run() created.
    virtual void releaseThreadObjects() {}

    // Heartbeats sent without a reply since the last reply (or, on UDP, the
    // last sign-in); 0 at the start of every connection.
    quint8 heartbeatMissCount = 0;
};
