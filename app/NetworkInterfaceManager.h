#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QObject>
#include <QStringList>

class QTimer;

// The machine's network interfaces, kept current for the relay forms (the
// GB28181 form picks its local address from them) and asked by the relay
// links for an interface's address. Polls every 50 ms and reports only a
// change of the set of interface names. GUI thread.
class NetworkInterfaceManager : public QObject
{
    Q_OBJECT
    // The human-readable names, in the order of QNetworkInterface::allInterfaces():
    // the index picked from this list is the index interfaceAt() resolves.
    Q_PROPERTY(QStringList interfaceNames READ humanReadableNames NOTIFY humanReadableNamesChanged)
public:
    static constexpr int PollInterval = 50; // ms

    explicit NetworkInterfaceManager(QObject *parent = nullptr);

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
    void checkInterfaceChange();

private:
    QTimer *_pollTimer = nullptr;
    QStringList _humanReadableNames;
    QStringList _interfaceNames;
};
