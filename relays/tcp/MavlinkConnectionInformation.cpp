/*
 * Turns changes to a station's role and switches into signals; MavlinkTCPServer forwards the
 * requests and switch changes to its controllers, and their role decision returns through
 * setAdminRaw().
 */
#include "MavlinkConnectionInformation.h"

MavlinkConnectionInformation::MavlinkConnectionInformation(TCPConn *connection, QObject *parent)
    : TCPConnectionInformation(connection, parent)
{
}

QString MavlinkConnectionInformation::role() const
{
    return m_admin ? tr("控制者") : tr("观察者");
}

QStringList MavlinkConnectionInformation::roleList() const
{
    return {tr("控制者"), tr("观察者")};
}

void MavlinkConnectionInformation::setAdminRaw(bool admin)
{
    if (m_admin == admin) {
        return;
    }
    // Stored before the signals, since role() below derives its text from it.
    m_admin = admin;
    emit adminChanged(m_admin);
    emit roleChanged(role());
}

void MavlinkConnectionInformation::setAdmin(bool admin)
{
    if (m_admin != admin) {
        emit requestSetAdmin(admin);
    }
}

void MavlinkConnectionInformation::setWritable(bool writable)
{
    if (m_writable == writable) {
        return;
    }
    m_writable = writable;
    emit writableChanged(m_writable);
}

void MavlinkConnectionInformation::setReadable(bool readable)
{
    // Starts true, so a first setReadable(true) emits nothing, while false makes the server remove
    // the Readable status.
    if (m_readable == readable) {
        return;
    }
    m_readable = readable;
    emit readableChanged(m_readable);
}
