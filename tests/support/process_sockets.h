#pragma once
// The sockets a process holds, as /proc tells them: the inodes of its
// socket descriptors, and the local ports of its UDP sockets (IPv4 and
// IPv6) that /proc/net/udp and /proc/net/udp6 list for those inodes.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QSet>
#include <QString>

#include <unistd.h>

namespace kestrow_test {

// The inodes of the sockets among process `pid`'s descriptors (0: this
// process); empty when it has ended or /proc says nothing.
inline QSet<QByteArray> socketInodes(qint64 pid = 0)
{
    QSet<QByteArray> inodes;
    const QString fds = pid > 0 ? QStringLiteral("/proc/%1/fd").arg(pid) : QStringLiteral("/proc/self/fd");
    for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64];
        const ssize_t n =
            ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), target, sizeof target);
        const QByteArray link(target, n > 0 ? int(n) : 0);
        if (link.startsWith("socket:[") && link.endsWith(']')) {
            inodes.insert(link.mid(8, link.size() - 9));
        }
    }
    return inodes;
}

// Calls `row` with the columns of each line of /proc/net/udp and udp6
// whose inode is in `inodes`:
//   "sl local_address rem_address st tx_queue:rx_queue tr:tm->when
//    retrnsmt uid timeout inode ref pointer drops"
// False when neither table could be read.
template<typename Row> bool forEachUdpSocket(const QSet<QByteArray> &inodes, Row row)
{
    bool said = false;
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly)) {
            continue;
        }
        said = true;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QList<QByteArray> cols = line.simplified().split(' ');
            if (cols.size() >= 13 && inodes.contains(cols[9])) {
                row(cols);
            }
        }
    }
    return said;
}

// The local ports of the UDP sockets process `pid` holds now (0: this
// process); empty when it holds none or has ended.
inline QSet<quint16> udpPortsOf(qint64 pid = 0)
{
    QSet<quint16> ports;
    const QSet<QByteArray> inodes = socketInodes(pid);
    if (inodes.isEmpty()) {
        return ports;
    }
    forEachUdpSocket(inodes, [&](const QList<QByteArray> &cols) {
        // local_address: "0100007F:1F90", the port in hex after the colon.
        bool ok = false;
        const uint port = cols[1].mid(cols[1].lastIndexOf(':') + 1).toUInt(&ok, 16);
        if (ok && port > 0 && port <= 0xFFFF) {
            ports.insert(quint16(port));
        }
    });
    return ports;
}

} // namespace kestrow_test
