#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QObject>
#include <QStringList>

#include <functional>

class NetworkInterfaceWatcher;
class QTimer;

// The machine's network interfaces, kept current for the relay forms (the
// GB28181 form picks its local address from them) and asked by the relay
// links for an interface's address. Reports only a change of the set of
// interface names. GUI thread.
//
// The list is read once, then again each time the kernel says the
// interfaces changed (NetworkInterfaceWatcher): reading it costs a socket
// and an ioctl per interface, which an idle program paid twenty times a
// second when it looked every 50 ms. Where the kernel says nothing (no
// netlink, or no descriptor left for its socket) the manager looks every
// PollInterval ms, and tries to watch again each time.
class NetworkInterfaceManager : public QObject
{
    Q_OBJECT
    // The human-readable names, in the order of QNetworkInterface::allInterfaces():
    // the index picked from this list is the index interfaceAt() resolves.
    Q_PROPERTY(QStringList interfaceNames READ humanReadableNames NOTIFY humanReadableNamesChanged)
public:
    // Between two looks while no watcher tells of changes (ms).
    static constexpr int PollInterval = 50;

    // The names of the machine's interfaces, in the order of
    // QNetworkInterface::allInterfaces().
    struct Names
    {
        QStringList humanReadable;
        QStringList system;
    };
    using Reader = std::function<Names()>;

    // The system's interfaces, watched through a netlink socket.
    explicit NetworkInterfaceManager(QObject *parent = nullptr);
    // Reads the list with `reader` whenever `watcher` announces a change
    // (the manager takes the watcher and starts it).
    NetworkInterfaceManager(Reader reader, NetworkInterfaceWatcher *watcher, QObject *parent = nullptr);

    // All of QNetworkInterface::allInterfaces().
    static Names systemNames();
    // True while the kernel tells of changes; false while the manager looks
    // for itself every PollInterval ms.
    bool isWatching() const;

    QStringList humanReadableNames() const { return _humanReadableNames; }
    QStringList interfaceNames() const { return _interfaceNames; }

    // The first address of that protocol on the named interface; a null
    // address when there is no such interface or no such address.
    QHostAddress addressOfInterface(const QString &name,
                                    QAbstractSocket::NetworkLayerProtocol protocol) const;
    // The first interface whose hardware address is exactly that text.
    QNetworkInterface interfaceByHardwareAddress(const QString &hardwareAddress) const;
    // The interface at that index of the stored list; invalid outside it.
    QNetworkInterface interfaceAt(int index) const;
    // The row of a human-readable name in the stored list, -1 when absent.
    Q_INVOKABLE int indexOf(const QString &humanReadableName) const;

signals:
    void humanReadableNamesChanged(QStringList names);
    void interfaceNamesChanged(QStringList interfaceNames);

public slots:
    // Stores another list of system names (the human-readable names stay).
    void setInterfaceNames(QStringList interfaceNames);
    // Reads the list and reports a change of the set of names.
    void checkInterfaceChange();

private:
    void onPoll();

    Reader _reader;
    NetworkInterfaceWatcher *_watcher = nullptr;
    QTimer *_pollTimer = nullptr;
    QStringList _humanReadableNames;
    QStringList _interfaceNames;
};
