#pragma once
// One ground station of a MAVLink TCP server in the connection table: its
// role (controller or observer) and the switches that let it send to the
// device (readable) and receive the device's stream (writable).
//
// Writing `admin` asks the link to hand the role (requestSetAdmin); the
// role changes, in this object too, only when the permission controller
// has made the change (setAdminRaw).
#include "TCPConnectionInformation.h"

#include <QStringList>

class MavlinkConnectionInformation : public TCPConnectionInformation
{
    Q_OBJECT
    Q_PROPERTY(bool admin READ admin WRITE setAdmin NOTIFY adminChanged)
    Q_PROPERTY(QStringList roleList READ roleList NOTIFY roleListChanged)
    Q_PROPERTY(QString role READ role NOTIFY roleChanged)
    Q_PROPERTY(bool readable READ readable WRITE setReadable NOTIFY readableChanged)
    Q_PROPERTY(bool writable READ writable WRITE setWritable NOTIFY writableChanged)
public:
    explicit MavlinkConnectionInformation(TCPConn *connection, QObject *parent = nullptr);

    bool admin() const { return m_admin; }
    bool readable() const { return m_readable; }
    bool writable() const { return m_writable; }
    // The controller text or the observer text, translated.
    QString role() const;
    // Both texts, controller first.
    QStringList roleList() const;

signals:
    void adminChanged(bool admin);
    void requestSetAdmin(bool admin);
    void roleChanged(QString role);
    void roleListChanged(QStringList roleList);
    void writableChanged(bool writable);
    void readableChanged(bool readable);

public slots:
    // What the permission controller decided.
    void setAdminRaw(bool admin);
    // A request only: emits requestSetAdmin when admin differs.
    void setAdmin(bool admin);
    void setWritable(bool writable);
    void setReadable(bool readable);

private:
    bool m_admin = false;
    bool m_writable = true;
    bool m_readable = true;
};
