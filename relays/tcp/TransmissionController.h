#pragma once
// The per-client switches of the MAVLink TCP server: whether the program
// reads from a client (its messages may reach the device) and whether it
// writes to it (it receives the device's stream). First member of the
// server's data interceptor chain; lives in the server's thread and is fed by
// queued signals from the link.
//
// A client the controller does not know yet (its connectionAdded has not
// arrived) can neither send nor receive.
#include "DataStreamInterceptor.h"

#include <QMap>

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
    QMap<TCPConn *, TranmissionStatus> m_status;
};

Q_DECLARE_METATYPE(TransmissionController::TranmissionStatus)
