/*
 * Picks the host for a URL from the address a server listens on and a list of network interfaces.
 * interfaces() takes a snapshot of the adapters, and host() works only on the list it is handed.
 * The list is searched only for the any-address.
 */
#include "LinkUrl.h"

#include <QHostAddress>

namespace {

bool isAnyIPv4(const QHostAddress &address)
{
    return address.isEqual(QHostAddress(QStringLiteral("0.0.0.0")), QHostAddress::TolerantConversion);
}

// Locally administered (second hex digit 2, 6, A or E), VMware (00:50:56) or
// Xen (00:16:3E): not an adapter a client reaches the machine through.
bool isVirtualHardwareAddress(const QString &mac)
{
    // For example, "02:42:AC:11:00:02" has 2 as its second digit and is skipped.
    if (mac.size() >= 2 && QStringLiteral("26AEae").contains(mac.at(1))) {
        return true;
    }
    return mac.startsWith(QLatin1String("00:50:56"), Qt::CaseInsensitive) ||
           mac.startsWith(QLatin1String("00:16:3E"), Qt::CaseInsensitive);
}

bool eligible(const QNetworkAddressEntry &entry)
{
    // A clear verdict from the platform is final; only the unknown case goes on to the address
    // test.
    switch (entry.dnsEligibility()) {
    case QNetworkAddressEntry::DnsEligible:
        return true;
    case QNetworkAddressEntry::DnsIneligible:
        return false;
    case QNetworkAddressEntry::DnsEligibilityUnknown:
        break;
    }
    const QHostAddress ip = entry.ip();
    return ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback() && !ip.isLinkLocal();
}

} // namespace

namespace LinkUrl {

QList<Interface> interfaces()
{
    QList<Interface> out;
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        out.append(
            {i.flags().testFlag(QNetworkInterface::IsUp), i.type(), i.hardwareAddress(), i.addressEntries()});
    }
    return out;
}

QString host(const QString &listenHost, const QList<Interface> &interfaces)
{
    const QHostAddress address(listenHost);
    if (!isAnyIPv4(address)) {
        if (address.isEqual(QHostAddress(QStringLiteral("127.0.0.1")), QHostAddress::TolerantConversion)) {
            return QStringLiteral("127.0.0.1");
        }
        return listenHost;
    }
    QString host;
    for (const Interface &i : interfaces) {
        if (!i.up || i.type < QNetworkInterface::Ethernet || i.entries.isEmpty() ||
            isVirtualHardwareAddress(i.hardwareAddress)) {
            continue;
        }
        for (const QNetworkAddressEntry &entry : i.entries) {
            if (eligible(entry)) {
                host = entry.ip().toString(); // the last such interface wins
                break;
            }
        }
    }
    return host;
}

} // namespace LinkUrl
