#pragma once
// The host that a URL for one of the program's local servers names, so that
// a player or a ground station on another machine reaches it: the servers
// listen on an address the user chose, and "0.0.0.0" (every interface) is
// no address to give anyone.
#include <QList>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QString>

namespace LinkUrl {

// What the choice looks at of one network interface.
struct Interface
{
    bool up = false;
    QNetworkInterface::InterfaceType type = QNetworkInterface::Unknown;
    QString hardwareAddress;
    QList<QNetworkAddressEntry> entries;
};

// The machine's interfaces, in the order the platform lists them.
QList<Interface> interfaces();

// For a server listening on "0.0.0.0": an address of the last interface
// that is up, Ethernet or better (not unknown, loopback or virtual), not a
// locally administered or VMware / Xen hardware address, with an entry
// eligible for DNS registration; where the platform cannot tell eligibility
// (Linux), the entry's first IPv4 address that is neither loopback nor
// link-local. Empty when none. "127.0.0.1" (in any form) gives
// "127.0.0.1"; any other host is used as written.
QString host(const QString &listenHost, const QList<Interface> &interfaces);

} // namespace LinkUrl
