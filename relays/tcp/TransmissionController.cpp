/*
 * Decides for each client whether a read or a write may go on along the interceptor chain. Slots
 * change a client's bits in m_status, intercept() tests them, and follow() carries the write bit
 * over to the connection itself. m_status may hold pointers to clients that are gone, so a pointer
 * is used as an object only while it is in m_live.
 */
#include "TransmissionController.h"

#include "TCPConn.h"

TransmissionController::TransmissionController(QObject *parent) : DataStreamInterceptor(parent)
{
    // Queued signals find their argument types by these names, so they must be registered before
    // the first one is delivered.
    qRegisterMetaType<TransmissionController::TranmissionStatus>("TransmissionController::TranmissionStatus");
    qRegisterMetaType<TCPConn *>("TCPConn*");
}

bool TransmissionController::intercept(std::shared_ptr<DataStreamInterceptionMethod> method)
{
    // The owner is used as a key only.
    auto *connection = static_cast<TCPConn *>(method->owner());
    int needed = None;
    if (method->hasFlags(DataStreamInterceptionMethod::Read)) {
        needed = Readable;
    } else if (method->hasFlags(DataStreamInterceptionMethod::Write)) {
        needed = Writable;
    }
    if (needed != None && !hasStatus(connection, needed)) {
        // Refused: next() is not called, so the method goes no further from here.
        return false;
    }
    method->next();
    return true;
}

bool TransmissionController::hasStatus(TCPConn *connection, int flags) const
{
    const auto it = m_status.constFind(connection);
    if (it == m_status.constEnd()) {
        return flags == None;
    }
    // Every requested bit must be set: a stored 1 (Readable) asked for 3 (ReadWrite) gives 1, not
    // 3, so the answer is false.
    return (int(it.value()) & flags) == flags;
}

void TransmissionController::addConnectionStreamStatus(TCPConn *connection,
                                                       TransmissionController::TranmissionStatus status)
{
    m_status.insert(connection, TranmissionStatus(m_status.value(connection, None) | status));
    follow(connection);
}

void TransmissionController::removeConnectionStreamStatus(TCPConn *connection,
                                                          TransmissionController::TranmissionStatus status)
{
    // Clears only the given bits: ReadWrite (3) without Readable (1) leaves Writable (2).
    m_status.insert(connection, TranmissionStatus(m_status.value(connection, None) & ~status));
    follow(connection);
}

void TransmissionController::setConnectionStreamStatus(TCPConn *connection,
                                                       TransmissionController::TranmissionStatus status)
{
    m_status.insert(connection, status);
    follow(connection);
}

void TransmissionController::onConnectionAdded(TCPConn *connection)
{
    // Replaces whatever was stored for this pointer before, including bits set by a request that
    // came ahead of the connection.
    m_status.insert(connection, ReadWrite);
    if (connection) {
        m_live.insert(connection);
        follow(connection);
    }
}

void TransmissionController::onConnectionRemoved(TCPConn *connection)
{
    m_status.remove(connection);
    // remove() is true only for a client that was in m_live, so a repeated call does not touch the
    // object again. The connection must still exist when this slot runs.
    if (m_live.remove(connection)) {
        connection->setStreamOpen(false);
    }
}

void TransmissionController::follow(TCPConn *connection)
{
    // Only a client known alive is touched: a request from the link may
    // name one that is gone.
    if (m_live.contains(connection)) {
        connection->setStreamOpen(hasStatus(connection, Writable));
    }
}
