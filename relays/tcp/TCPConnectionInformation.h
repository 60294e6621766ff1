#pragma once
// One client of a TCP link as the connection table of the user interface
// shows it: where it comes from, since when, how much went each way, and a
// way to close it. Lives in the GUI thread, a child of its link, from the
// client's arrival to its removal.
#include <QDateTime>
#include <QObject>
#include <QString>

class TCPConn;

class TCPConnectionInformation : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString hostAddress READ hostAddress WRITE setHostAddress NOTIFY hostAddressChanged)
    Q_PROPERTY(quint16 port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(QDateTime createdAt READ createdAt WRITE setCreatedAt NOTIFY createdAtChanged)
    // Byte counts as texts (formatByteSize).
    Q_PROPERTY(QString sentBytes READ sentBytes NOTIFY sentBytesChanged)
    Q_PROPERTY(QString recvBytes READ recvBytes NOTIFY recvBytesChanged)
public:
    explicit TCPConnectionInformation(TCPConn *connection, QObject *parent = nullptr);

    // Not owned; a key, never followed by the GUI thread.
    TCPConn *connection() const { return m_connection; }
    QString hostAddress() const { return m_hostAddress; }
    quint16 port() const { return m_port; }
    QDateTime createdAt() const { return m_createdAt; }
    QString sentBytes() const;
    QString recvBytes() const;
    qint64 sentByteCount() const { return m_sentBytes; }
    qint64 recvByteCount() const { return m_recvBytes; }

    // Count bytes written to the client (as its socket reports them) and
    // bytes received from it (after the interceptors); emit the new text.
    void addSentBytes(qint64 count);
    void addRecvBytes(qint64 count);

    // Asks the link to close this client (requestClose()).
    Q_INVOKABLE void close();

signals:
    void hostAddressChanged(QString hostAddress);
    void portChanged(quint16 port);
    void createdAtChanged(QDateTime createdAt);
    void sentBytesChanged(QString sentBytes);
    void recvBytesChanged(QString recvBytes);
    void requestClose();

public slots:
    void setHostAddress(QString hostAddress);
    void setPort(quint16 port);
    void setCreatedAt(QDateTime createdAt);
    // Forgets the connection.
    void onTCPConnDestroyed();

private:
    TCPConn *m_connection = nullptr;
    qint64 m_sentBytes = 0;
    qint64 m_recvBytes = 0;
    quint16 m_port = 0;
    QDateTime m_createdAt;
    QString m_hostAddress;
};

Q_DECLARE_METATYPE(TCPConnectionInformation *)
