#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUdpSocket>

#include <functional>
#include <memory>

class RemoverInformation;

// The UDP forwarder of the earlier relay store: sends each row's data to
// its peer and hands back what an enabled row's peer sends. Nothing
// constructs it in the program.
class Remover : public QObject
{
    Q_OBJECT
public:
    // The rows it answers for, and whether a device's data watch is on.
    using Rows = std::function<QList<RemoverInformation *>()>;
    using DataWatchEnabled = std::function<bool(const QString &cid)>;

    explicit Remover(QObject *parent = nullptr);
    void setRows(Rows rows, DataWatchEnabled watchEnabled);
    quint16 localPort() const { return _socket ? _socket->localPort() : 0; }

signals:
    void bytesRead(QByteArray cid, QByteArray data);
    void udpPortChanged(bool success, ushort port);

public slots:
    // One datagram with data to the row's ip and port.
    void tramsmit(RemoverInformation *info, QByteArray data, QString type);
    void readBytes();
    // Binds a new socket to 127.0.0.1:port; the old one stays on failure.
    void setUdpPort(ushort port);

private:
    std::unique_ptr<QUdpSocket> _socket;
    Rows _rows;
    DataWatchEnabled _watchEnabled;
};
