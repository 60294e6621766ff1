#pragma once

#include <QObject>

class QSocketNotifier;

// Tells when the machine's network interfaces may have changed, as the
// kernel announces it: on Linux a routing socket (netlink) joined to the
// kernel's link messages (an interface added, removed, renamed or changed
// state). One socket for the object's whole life; between announcements
// nothing is read from the system. Elsewhere start() fails and the user
// looks for itself. GUI thread (any one thread).
class NetworkInterfaceWatcher : public QObject
{
    Q_OBJECT
public:
    explicit NetworkInterfaceWatcher(QObject *parent = nullptr);
    ~NetworkInterfaceWatcher() override;

    // Opens the socket (a no-op once watching); false when the system
    // offers none or has no descriptor left (a warning for the first of
    // several failures in a row).
    virtual bool start();
    virtual bool isWatching() const { return m_socket >= 0; }

signals:
    // Once for all the messages that came together.
    void changed();

private:
    void onReadable();

    int m_socket = -1;
    QSocketNotifier *m_notifier = nullptr;
    bool m_failureReported = false;
};
