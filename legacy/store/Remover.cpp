/*
 * Moves datagrams between one local UDP socket and the peers that the rows describe. Nothing flows
 * until setUdpPort has succeeded once: before that tramsmit returns silently and readBytes finds
 * no socket. Incoming data is matched to rows by the sender's ip and port and leaves as bytesRead
 * under the row's cid.
 */
#include "Remover.h"

#include "RemoverInformation.h"

#include <QHostAddress>
#include <QNetworkDatagram>

Remover::Remover(QObject *parent) : QObject(parent) {}

void Remover::setRows(Rows rows, DataWatchEnabled watchEnabled)
{
    _rows = std::move(rows);
    _watchEnabled = std::move(watchEnabled);
}

void Remover::tramsmit(RemoverInformation *info, QByteArray data, QString)
{
    if (!info || !_socket) {
        return;
    }
    _socket->writeDatagram(data, QHostAddress(info->ip()), info->port().toUShort());
}

void Remover::readBytes()
{
    // The queue is drained completely because QUdpSocket does not signal readyRead again while a
    // datagram stays unread.
    while (_socket && _socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = _socket->receiveDatagram();
        if (!_rows) {
            continue;
        }
        const QString sender = datagram.senderAddress().toString();
        const QString senderPort = QString::number(datagram.senderPort());
        for (RemoverInformation *row : _rows()) {
            // The row's ip is matched as part of the sender's address text
            // (an IPv4-mapped sender reads "::ffff:a.b.c.d"), as it always was.
            if (row->enable() && (!_watchEnabled || _watchEnabled(row->cid())) && !row->ip().isEmpty() &&
                sender.contains(row->ip()) && row->port() == senderPort) {
                emit bytesRead(row->cid().toUtf8(), datagram.data());
            }
        }
    }
}

void Remover::setUdpPort(ushort port)
{
    auto socket = std::make_unique<QUdpSocket>();
    const bool success = socket->bind(QHostAddress::LocalHost, port);
    if (success) {
        connect(socket.get(), &QUdpSocket::readyRead, this, &Remover::readBytes);
        // The old socket closes here, after the new one is bound.
        _socket = std::move(socket);
    }
    emit udpPortChanged(success, port);
}
