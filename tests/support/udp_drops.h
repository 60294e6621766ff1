#pragma once
// Datagrams the system dropped at this process's own UDP sockets (their
// receive buffers full), summed over them: the "drops" column of
// /proc/net/udp and /proc/net/udp6 for the sockets among this process's
// descriptors. -1 where the system does not say.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QSet>

#include <unistd.h>

namespace kestrow_test {

inline qint64 ownUdpDrops()
{
    QSet<QByteArray> own;
    const QString fds = QStringLiteral("/proc/self/fd");
    for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64];
        const ssize_t n = ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), target,
                                     sizeof target);
        const QByteArray link(target, n > 0 ? int(n) : 0);
        if (link.startsWith("socket:[") && link.endsWith(']')) {
            own.insert(link.mid(8, link.size() - 9));
        }
    }
    qint64 drops = 0;
    bool said = false;
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly)) {
            continue;
        }
        said = true;
        // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when
        //  retrnsmt uid timeout inode ref pointer drops"
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QList<QByteArray> cols = line.simplified().split(' ');
            if (cols.size() >= 13 && own.contains(cols[9])) {
                drops += cols[12].toLongLong();
            }
        }
    }
    return said ? drops : -1;
}

} // namespace kestrow_test
