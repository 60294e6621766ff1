/*
 * Gathers messages in the stream thread and writes each run to the clients directly, or hands it
 * to the server's thread. m_gathered belongs to the stream thread and needs no lock; m_mutex
 * guards the client list, the hand-off and its count.
 */
#include "StreamFanOut.h"

#include "PassBatcher.h"
#include "SharedSocketWriter.h"

#include <QThread>

// Takes no parent, as Qt does not move an object that has one to another thread.
StreamFanOut::StreamFanOut(QThread *streamThread)
{
    // Made before the move, it goes with this object.
    m_pass = new tcpio::PassBatcher(this, MaxWait, MaxGatheredBytes, [this] { writeRun(); });
    moveToThread(streamThread);
}

void StreamFanOut::write(const QByteArray &message)
{
    // Appended before the batcher hears of it, so that a run this message completes includes it.
    m_gathered.append(message);
    m_pass->added(message.size());
}

void StreamFanOut::flush()
{
    m_pass->flushNow();
}

void StreamFanOut::writeRun()
{
    if (m_gathered.isEmpty()) {
        return;
    }
    // Held during the writes, so once removeClient() returns, no run goes to that client from
    // here. The hand-off runs under it too and must not call back into a method that locks.
    QMutexLocker lock(&m_mutex);
    // With 17 clients a run is handed off; if one then leaves, the next run still follows it until
    // handedOffDone() brings the count to 0.
    if (m_clients.size() <= DirectClients && m_handedOff == 0) {
        for (const Client &c : qAsConst(m_clients)) {
            if (c.open->load()) {
                c.writer->write(m_gathered.constData(), m_gathered.size());
            }
        }
    } else if (m_handOff) {
        ++m_handedOff;
        m_handOff(m_gathered);
    }
    m_gathered.resize(0); // keeps the capacity
}

void StreamFanOut::addClient(Client client)
{
    QMutexLocker lock(&m_mutex);
    m_clients.append(std::move(client));
}

void StreamFanOut::removeClient(const tcpio::SharedSocketWriter *writer)
{
    QMutexLocker lock(&m_mutex);
    for (int i = 0; i < m_clients.size(); ++i) {
        if (m_clients.at(i).writer.get() == writer) {
            m_clients.removeAt(i);
            return;
        }
    }
}

void StreamFanOut::setHandOff(HandOff handOff)
{
    QMutexLocker lock(&m_mutex);
    m_handOff = std::move(handOff);
}

void StreamFanOut::handedOffDone(int runs)
{
    QMutexLocker lock(&m_mutex);
    // A report that comes after detach() has zeroed the count must not take it below 0, or direct
    // writing would never resume.
    m_handedOff = qMax(0, m_handedOff - runs);
}

void StreamFanOut::detach()
{
    QMutexLocker lock(&m_mutex);
    m_handOff = nullptr;
    m_clients.clear();
    m_handedOff = 0;
}

int StreamFanOut::clientCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_clients.size();
}
