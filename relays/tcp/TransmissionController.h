#pragma once
// The per-client switches of the MAVLink TCP server: whether the program
// reads from a client (its messages may reach the device) and whether it
// writes to it (it receives the device's stream). First member of the
// server's data interceptor chain; lives in the server's thread and is fed by
// queued signals from the link.
//
// A client the controller does not know yet (its connectionAdded has not
// arrived) can neither send nor receive.
//
// The device's stream may reach a client past the chain, written to it
// straight from the thread the stream arrives in (StreamFanOut): the
// controller keeps each client's stream gate (TCPConn::setStreamOpen) as
// its Writable bit, from connectionAdded to connectionRemoved.
#include "DataStreamInterceptor.h"

#include <QMap>
#include <QSet>

class TCPConn;

class TransmissionController : public DataStreamInterceptor
{
    Q_OBJECT
public:
    // Spelled as the system has always spelled it.
    enum TranmissionStatus
    {
        None = 0,
        Readable = 1,
        Writable = 2,
        ReadWrite = Readable | Writable
    };
    Q_ENUM(TranmissionStatus)

    explicit TransmissionController(QObject *parent = nullptr);

    // Reads pass when the owner is Readable, writes when it is Writable,
    // anything else passes.
    bool intercept(std::shared_ptr<DataStreamInterceptionMethod> method) override;

    // All the given flags set; false for an unknown connection unless flags is 0.
    bool hasStatus(TCPConn *connection, int flags) const;

public slots:
    void addConnectionStreamStatus(TCPConn *connection, TransmissionController::TranmissionStatus status);
    // An unknown connection is stored with None.
    void removeConnectionStreamStatus(TCPConn *connection, TransmissionController::TranmissionStatus status);
    void setConnectionStreamStatus(TCPConn *connection, TransmissionController::TranmissionStatus status);
    // A new client may send and receive.
    void onConnectionAdded(TCPConn *connection);
    void onConnectionRemoved(TCPConn *connection);

private:
    // The client's stream gate follows its Writable bit.
    void follow(TCPConn *connection);

    QMap<TCPConn *, TranmissionStatus> m_status;
    // Between connectionAdded and connectionRemoved: alive, its gate ours.
    QSet<TCPConn *> m_live;
};

Q_DECLARE_METATYPE(TransmissionController::TranmissionStatus)
