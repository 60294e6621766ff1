/*
 * Keeps two parallel lists of interface names and refreshes them through a reader function, when
 * the watcher signals or when the poll timer fires. Both ways end in checkInterfaceChange(), which
 * replaces the lists and emits only if the set of system names differs. Address and hardware
 * lookups ask the system at each call, while interfaceAt() and indexOf() start from the stored
 * lists, so a row is only as fresh as the last change taken in.
 */
#include "NetworkInterfaceManager.h"

#include "NetworkInterfaceWatcher.h"

#include <QTimer>

NetworkInterfaceManager::NetworkInterfaceManager(QObject *parent)
    : NetworkInterfaceManager(&NetworkInterfaceManager::systemNames, new NetworkInterfaceWatcher, parent)
{
}

NetworkInterfaceManager::NetworkInterfaceManager(Reader reader, NetworkInterfaceWatcher *watcher,
                                                 QObject *parent)
    : QObject(parent), _reader(std::move(reader)), _watcher(watcher), _pollTimer(new QTimer(this))
{
    // The public constructor passes a watcher without a parent; from here on it is destroyed with
    // the manager.
    _watcher->setParent(this);
    connect(_watcher, &NetworkInterfaceWatcher::changed, this,
            &NetworkInterfaceManager::checkInterfaceChange);
    connect(_pollTimer, &QTimer::timeout, this, &NetworkInterfaceManager::onPoll);
    _pollTimer->setInterval(PollInterval);
    // Watching before the first read: a change in between is not missed.
    if (!_watcher->start()) {
        _pollTimer->start();
    }
    // Nobody can be connected to the manager's own signals yet, so the first list is taken from
    // the getters.
    checkInterfaceChange();
}

NetworkInterfaceManager::Names NetworkInterfaceManager::systemNames()
{
    Names names;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        // Both names are appended in the same pass, so one row means the same interface in either
        // list.
        names.humanReadable.append(interface.humanReadableName());
        names.system.append(interface.name());
    }
    return names;
}

bool NetworkInterfaceManager::isWatching() const
{
    return _watcher->isWatching();
}

void NetworkInterfaceManager::onPoll()
{
    if (_watcher->start()) {
        _pollTimer->stop();
    }
    // Runs also when watching has just begun: a change between the last look and the opening of
    // the socket was announced to nobody.
    checkInterfaceChange();
}

QHostAddress NetworkInterfaceManager::addressOfInterface(const QString &name,
                                                         QAbstractSocket::NetworkLayerProtocol protocol) const
{
    const QNetworkInterface interface = QNetworkInterface::interfaceFromName(name);
    if (!interface.isValid()) {
        return {};
    }
    for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
        if (entry.ip().protocol() == protocol) {
            return entry.ip();
        }
    }
    return {};
}

QNetworkInterface NetworkInterfaceManager::interfaceByHardwareAddress(const QString &hardwareAddress) const
{
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        if (interface.hardwareAddress() == hardwareAddress) {
            return interface;
        }
    }
    return {};
}

QNetworkInterface NetworkInterfaceManager::interfaceAt(int index) const
{
    if (index < 0 || index >= _interfaceNames.size()) {
        return {};
    }
    // The name is resolved now, so an interface removed since the last read comes back invalid
    // even for a row in range.
    return QNetworkInterface::interfaceFromName(_interfaceNames.at(index));
}

int NetworkInterfaceManager::indexOf(const QString &humanReadableName) const
{
    return _humanReadableNames.indexOf(humanReadableName);
}

// The comparison counts order too, unlike checkInterfaceChange(), whose next run measures the
// system against the list stored here.
void NetworkInterfaceManager::setInterfaceNames(QStringList interfaceNames)
{
    if (interfaceNames == _interfaceNames) {
        return;
    }
    _interfaceNames = interfaceNames;
    emit interfaceNamesChanged(_interfaceNames);
}

void NetworkInterfaceManager::checkInterfaceChange()
{
    Names read = _reader();
    QStringList &humanReadable = read.humanReadable;
    QStringList &names = read.system;
    // Same count and every stored name still there: no change. A new order
    // or a renamed human-readable name alone is not reported.
    if (names.size() == _interfaceNames.size()) {
        // Stored eth0, wlan0 against read wlan0, eth0 is the same set; against eth0, wlan1 the
        // size matches but wlan0 is missing, so it is a change.
        bool same = true;
        for (const QString &name : qAsConst(_interfaceNames)) {
            if (!names.contains(name)) {
                same = false;
                break;
            }
        }
        if (same) {
            return;
        }
    }
    // Both lists are replaced before either signal, so a slot of the first already finds matching
    // rows.
    _humanReadableNames = humanReadable;
    _interfaceNames = names;
    emit humanReadableNamesChanged(_humanReadableNames);
    emit interfaceNamesChanged(_interfaceNames);
}
