/*
 * Holds what the user interface shows of one client, announces changes by signal, and leaves the
 * closing itself to the link.
 */
#include "TCPConnectionInformation.h"

#include "FormatByteSize.h"

TCPConnectionInformation::TCPConnectionInformation(TCPConn *connection, QObject *parent)
    : QObject(parent), m_connection(connection)
{
    qRegisterMetaType<TCPConnectionInformation *>("TCPConnectionInformation*");
}

QString TCPConnectionInformation::sentBytes() const
{
    return formatByteSize(m_sentBytes);
}

QString TCPConnectionInformation::recvBytes() const
{
    return formatByteSize(m_recvBytes);
}

void TCPConnectionInformation::addSentBytes(qint64 count)
{
    m_sentBytes += count;
    // Announced on each call, even when a count of 0 leaves the text as it was.
    emit sentBytesChanged(sentBytes());
}

void TCPConnectionInformation::addRecvBytes(qint64 count)
{
    m_recvBytes += count;
    emit recvBytesChanged(recvBytes());
}

void TCPConnectionInformation::close()
{
    // The link finds the client by this signal's sender, so it must come from this object.
    emit requestClose();
}

void TCPConnectionInformation::setHostAddress(QString hostAddress)
{
    if (m_hostAddress == hostAddress) {
        return;
    }
    m_hostAddress = hostAddress;
    emit hostAddressChanged(m_hostAddress);
}

void TCPConnectionInformation::setPort(quint16 port)
{
    if (m_port == port) {
        return;
    }
    m_port = port;
    emit portChanged(m_port);
}

void TCPConnectionInformation::setCreatedAt(QDateTime createdAt)
{
    // QDateTime compares moments: 12:00 UTC equals 14:00 at UTC+2, so the earlier zone stays.
    if (m_createdAt == createdAt) {
        return;
    }
    m_createdAt = createdAt;
    emit createdAtChanged(m_createdAt);
}

void TCPConnectionInformation::onTCPConnDestroyed()
{
    // Only the key goes; address and totals stay readable.
    m_connection = nullptr;
}
