#include "TCPConn.h"

#include "DataStreamInterceptor.h"
#include "SharedSocketWriter.h"
#include "TcpLogging.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>

Q_LOGGING_CATEGORY(lcRelaysTcp, "Relays.Tcp")

qint64 TCPConn::nowMs()
{
    // Never 0: 0 stands for "never" in lastActivity().
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

TCPConn::TCPConn(QTcpSocket *socket, DataStreamInterceptor *interceptor, QObject *parent)
    : QObject(parent), m_interceptor(interceptor), m_socket(socket), m_connectedAt(nowMs())
{
    qRegisterMetaType<TCPConn *>("TCPConn*");

    connect(this, &TCPConn::_disconnectFromHost, this, &TCPConn::onRequestDisconnect);
    connect(this, &TCPConn::_writeBytes, this, &TCPConn::onRequestWriteBytes);
    connect(this, &TCPConn::_writeVariant, this, &TCPConn::onRequestWriteVariant);

    if (m_socket) {
        m_socket->setParent(this);
        // Writes are gathered here already (a batch per wake-up); the
        // system must not hold a small one back for an acknowledgement
        // (Nagle), which delays a live stream by tens of milliseconds.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Past it the system holds the client's bytes back (and the client).
        m_socket->setReadBufferSize(MaxReadBuffer);
        m_address = m_socket->peerAddress();
        m_port = m_socket->peerPort();
        connect(m_socket, &QTcpSocket::readyRead, this, &TCPConn::onSocketDataRecived);
        connect(m_socket, &QTcpSocket::disconnected, this, &TCPConn::onSocketDisconncted);
        connect(m_socket, &QTcpSocket::connected, this, &TCPConn::onSocketConnceted);
        connect(m_socket, &QObject::destroyed, this, &TCPConn::onSocketDestroyed);
    }
}

TCPConn::~TCPConn()
{
    if (m_writer) {
        // Writers in other threads find it closed from here on, and call
        // nothing of this object any more.
        m_writer->clearHooks();
    }
    closeWriter();
    // Used in this thread only, it goes now: later would be never for a
    // connection that goes in its thread's last pass (at the program's end).
    delete m_interceptor;
    if (m_socket) {
        // The socket is a child and goes with this object; its last signals
        // (disconnected while it closes) must not reach a half-destroyed
        // connection.
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->deleteLater();
    }
}

void TCPConn::setInterceptor(DataStreamInterceptor *interceptor)
{
    m_interceptor = interceptor;
}

bool TCPConn::open()
{
    if (m_writer) {
        return true;
    }
    if (!m_socket || m_socket->socketDescriptor() < 0) {
        m_errorString = QStringLiteral("no socket");
        return false;
    }
    auto writer =
        std::make_shared<tcpio::SharedSocketWriter>(m_socket->socketDescriptor(), m_maxPendingWriteBytes);
    if (writer->failed()) {
        m_errorString = QString::fromLocal8Bit(std::strerror(writer->error()));
        return false;
    }
    m_writer = std::move(writer);
    const QString who = QStringLiteral("TCPConn %1:%2").arg(m_address.toString()).arg(m_port);
    // Called in whatever thread wrote, with the writer's lock held; the
    // destructor clears them before this object goes.
    tcpio::SharedSocketWriter::Hooks hooks;
    hooks.backlog = [this] { QMetaObject::invokeMethod(this, &TCPConn::watchForRoom, Qt::QueuedConnection); };
    hooks.dropping = [who](qint64 pending) {
        qCWarning(lcRelaysTcp).nospace().noquote() << who << ": client does not read, " << pending
                                                   << " bytes pending; dropping writes until it does";
    };
    hooks.resumed = [who](qint64 dropped) {
        qCInfo(lcRelaysTcp).nospace().noquote()
            << who << ": client reads again; " << dropped << " bytes were dropped";
    };
    hooks.sent = [this, sent = m_sentElsewhere, collecting = m_collecting](qint64 n) {
        sent->fetch_add(n);
        if (!collecting->exchange(true)) {
            QMetaObject::invokeMethod(this, &TCPConn::collectSent, Qt::QueuedConnection);
        }
    };
    m_writer->setHooks(std::move(hooks));
    return true;
}

void TCPConn::write(QVariant message)
{
    queueWrite({message, false});
}

void TCPConn::writeDirectly(QByteArray message)
{
    queueWrite({message, true});
}

void TCPConn::writeByteArrayVariantDirectly(QVariant message)
{
    queueWrite({message.toByteArray(), true});
}

void TCPConn::writeAll(const QVector<QVariant> &messages)
{
    if (QThread::currentThread() == thread() && !m_batching) {
        // Here already (a server hands its clients a batch in their thread):
        // no queue, no wait for the loop's next pass, one write to the
        // system. What was queued before goes first.
        beginBatch();
        for (const QVariant &m : messages) {
            onRequestWriteVariant(m);
        }
        endBatch();
        return;
    }
    QVector<Write> writes;
    writes.reserve(messages.size());
    for (const QVariant &m : messages) {
        writes.append({m, false});
    }
    if (m_writes.pushAll(writes)) {
        QMetaObject::invokeMethod(this, &TCPConn::drainWrites, Qt::QueuedConnection);
    }
}

void TCPConn::queueWrite(Write write)
{
    if (m_writes.push(std::move(write))) {
        QMetaObject::invokeMethod(this, &TCPConn::drainWrites, Qt::QueuedConnection);
    }
}

void TCPConn::drainWrites()
{
    beginBatch();
    endBatch();
}

void TCPConn::beginBatch()
{
    m_batching = true;
    for (const Write &w : m_writes.take()) {
        if (w.direct) {
            onRequestWriteBytes(w.message.toByteArray());
        } else {
            onRequestWriteVariant(w.message);
        }
    }
}

void TCPConn::endBatch()
{
    m_batching = false;
    writeBatch();
}

void TCPConn::writeBatch()
{
    if (m_batch.isEmpty()) {
        return;
    }
    // One call for the batch, no copy. The writer counts what it sends,
    // and drops what a client that does not read cannot take.
    if (m_writer) {
        m_writer->write(m_batch.constData(), m_batch.size());
    }
    m_batch.resize(0); // keeps the capacity
}

void TCPConn::countWritten(qint64 written)
{
    m_unreportedWritten += written;
    if (!m_sinceReport.isValid() || m_sinceReport.elapsed() >= BytesWrittenInterval) {
        reportBytesWritten();
        return;
    }
    // The rest is reported by a later write; the timer only reports what a
    // stream that stopped leaves behind. Under a steady stream it never
    // fires: each report stops it.
    if (!m_reportTimer) {
        m_reportTimer = new QTimer(this);
        m_reportTimer->setSingleShot(true);
        connect(m_reportTimer, &QTimer::timeout, this, &TCPConn::reportBytesWritten);
    }
    if (!m_reportTimer->isActive()) {
        m_reportTimer->start(BytesWrittenInterval);
    }
}

void TCPConn::reportBytesWritten()
{
    m_sinceReport.start();
    if (m_reportTimer) {
        m_reportTimer->stop();
    }
    if (const qint64 n = std::exchange(m_unreportedWritten, 0)) {
        emit bytesWritten(n);
    }
}

void TCPConn::disconnectFromHost()
{
    emit _disconnectFromHost();
}

void TCPConn::closeAndDelete()
{
    QMetaObject::invokeMethod(this, [this] {
        if (m_disconnected || !m_socket) {
            deleteLater();
            return;
        }
        connect(this, &TCPConn::disconncted, this, &QObject::deleteLater);
        onRequestDisconnect();
    });
}

void TCPConn::onSocketDataRecived()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket || socket != m_socket || m_readScheduled ||
        (m_readingPaused && !m_readingOut && !m_closeRequested)) {
        return; // a pass that reads the rest is on its way, or reading waits
    }
    readPass();
}

void TCPConn::readWaiting()
{
    if (!m_socket || m_readScheduled || m_readingPaused) {
        return;
    }
    // Qt reads a socket when its event loop looks at it; a newcomer taken
    // in a pass with others would otherwise be judged on what it has not
    // been read yet.
    pollfd waiting{int(m_socket->socketDescriptor()), POLLIN, 0};
    if (::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN)) {
        // Takes what the system holds into the socket's buffer and says
        // readyRead() (or its end) at once; the bytes are read there.
        m_socket->waitForReadyRead(0);
    }
}

void TCPConn::takeInWaiting()
{
    if (!m_socket || m_disconnected || m_socket->bytesAvailable() >= MaxReadBuffer) {
        return;
    }
    pollfd waiting{int(m_socket->socketDescriptor()), POLLIN, 0};
    if (::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN)) {
        // readyRead() (or its end) at once: read now unless reading is
        // paused or a pass is on its way.
        m_socket->waitForReadyRead(0);
    }
}

void TCPConn::readOut()
{
    if (m_readingOut || m_closeRequested || m_disconnected) {
        return;
    }
    m_readingOut = true;
    if (!m_readScheduled) {
        continueReadOut();
    }
}

void TCPConn::continueReadOut()
{
    if (!m_socket) {
        finishDisconnect();
        return;
    }
    if (m_socket->bytesAvailable() > 0) {
        scheduleRead();
    } else if (m_socket->state() == QAbstractSocket::UnconnectedState) {
        finishDisconnect();
    }
    // Else Qt reads on from the system and says readyRead() or
    // disconnected() (the end it has not read yet).
}

void TCPConn::setReadingPaused(bool paused)
{
    if (m_readingPaused == paused) {
        return;
    }
    m_readingPaused = paused;
    if (!paused) {
        // Queued: whoever resumes it (its server, releasing what it held)
        // is not entered again from here.
        scheduleRead();
    }
}

void TCPConn::scheduleRead()
{
    if (m_socket && !m_readScheduled && m_socket->bytesAvailable() > 0) {
        m_readScheduled = true;
        QMetaObject::invokeMethod(this, &TCPConn::readPass, Qt::QueuedConnection);
    }
}

void TCPConn::received(const QVariant &message)
{
    if (m_closeRequested) {
        // Read as the connection closes: nobody takes it any more.
        ++m_readOnClose;
        return;
    }
    m_lastActivity.store(nowMs());
    emit messageReceived(message);
}

void TCPConn::readPass()
{
    m_readScheduled = false;
    qint64 budget = ReadPassBytes;
    while (m_socket && budget > 0 && (!m_readingPaused || m_readingOut || m_closeRequested) &&
           !(m_closeRequested && !m_closeReadsOn)) {
        const QByteArray chunk = m_socket->read(qMin(ReadChunkSize, budget));
        if (chunk.isEmpty()) {
            break;
        }
        budget -= chunk.size();
        if (m_interceptor) {
            auto method = std::make_shared<DefaultDataStreamInterceptionMethod>(
                this, chunk, DataStreamInterceptionMethod::Read,
                [this](const std::shared_ptr<DataStreamInterceptionMethod> &m) { received(m->message()); });
            m_interceptor->intercept(method);
        } else {
            received(chunk);
        }
    }
    if (m_closeRequested) {
        continueClose();
        return;
    }
    // The rest after the other clients' turns, which come first in the
    // thread's next pass.
    if (m_readingOut) {
        continueReadOut();
    } else if (!m_readingPaused) {
        scheduleRead();
    }
}

void TCPConn::onSocketConnceted()
{
    emit connected();
}

void TCPConn::onSocketDisconncted()
{
    if (m_closeRequested) {
        continueClose();
        return;
    }
    if (!m_disconnected) {
        // The client's end (a close, a half-close or a reset; Qt closes its
        // side either way): what it sent before is still in the socket's
        // buffer, and goes on like the rest.
        if (!m_readingOut) {
            m_readingOut = true;
            emit sendingEnded();
        }
        if (m_socket && m_socket->bytesAvailable() > 0) {
            scheduleRead();
            return;
        }
    }
    finishDisconnect();
}

void TCPConn::closeWriter()
{
    // Off the watch while the descriptor it was added with is still this
    // socket's.
    m_watchEntry.release(m_writer ? m_writer->descriptor() : -1);
    if (m_writer) {
        m_closing = false;
        delete std::exchange(m_room, nullptr);
        m_writer->close();
    }
}

void TCPConn::continueClose()
{
    if (m_disconnected) {
        return;
    }
    if (!m_socket || m_unreadAtCut >= 0) {
        finishDisconnect(); // cut: what is left was counted as never read
    } else if (m_closeReadsOn && m_socket->bytesAvailable() > 0) {
        scheduleRead();
    } else if (m_socket->state() == QAbstractSocket::UnconnectedState) {
        finishDisconnect();
    }
    // Else Qt reads on from the system and says readyRead() or
    // disconnected() (the client's end).
}

void TCPConn::finishDisconnect()
{
    if (m_closeTimer) {
        m_closeTimer->stop();
    }
    closeWriter();
    // Once: the server deletes the connection when it hears of it.
    if (!m_disconnected) {
        m_disconnected = true;
        if (m_readOnClose > 0 || m_unreadAtCut > 0) {
            QStringList lost;
            if (m_readOnClose > 0) {
                lost << QStringLiteral("%1 messages it sent, read as the connection closed, were dropped")
                            .arg(m_readOnClose);
            }
            if (m_unreadAtCut > 0) {
                lost << QStringLiteral("%1 bytes it sent were never read").arg(m_unreadAtCut);
            }
            qCWarning(lcRelaysTcp).nospace().noquote() << "TCPConn " << m_address.toString() << ":" << m_port
                                                       << ": " << lost.join(QStringLiteral("; "));
        }
        if (m_reportTimer) {
            m_reportTimer->stop();
        }
        collectSent();
        reportBytesWritten();
        emit disconncted();
    }
}

void TCPConn::onPacketReceived(QVariant message)
{
    emit messageReceived(message);
}

void TCPConn::onRequestWriteVariant(QVariant message)
{
    if (!m_interceptor) {
        onRequestWriteBytes(message.toByteArray());
        return;
    }
    auto method = std::make_shared<DefaultDataStreamInterceptionMethod>(
        this, message, DataStreamInterceptionMethod::Write,
        [this](const std::shared_ptr<DataStreamInterceptionMethod> &m) {
            emit _writeBytes(m->message().toByteArray());
        });
    m_interceptor->intercept(method);
}

void TCPConn::onRequestWriteBytes(QByteArray message)
{
    if (!m_writer || message.isEmpty()) {
        return;
    }
    m_batch.append(message);
    if (!m_batching) {
        writeBatch();
    }
}

void TCPConn::onRequestDisconnect()
{
    if (m_disconnected || std::exchange(m_closeRequested, true)) {
        return; // a close under way reads the client to its end
    }
    if (!m_socket || m_socket->state() == QAbstractSocket::UnconnectedState || !m_writer) {
        // Its end was read already (it was being read out), or it could
        // never be written to: the rest it sent is read and counted.
        if (m_socket && !m_writer && m_socket->state() != QAbstractSocket::UnconnectedState) {
            m_socket->disconnectFromHost();
        }
        continueClose();
        return;
    }
    // What the writer holds goes first, then this end's close, which the
    // client sees and answers with its own; meanwhile what it had sent is
    // read to its end (counted, not handed on), so that nothing it sent
    // vanishes unsaid. A client that neither reads nor closes would keep
    // the connection forever: it is cut after the close timeout. One that
    // never sent a message has nothing to count: it is closed as soon as
    // what waits for it has gone, so that silent connections closed to make
    // room hold no descriptor meanwhile.
    m_closeReadsOn = lastActivity() != 0;
    m_writer->stopWriting();
    if (!m_closeTimer) {
        m_closeTimer = new QTimer(this);
        m_closeTimer->setSingleShot(true);
        connect(m_closeTimer, &QTimer::timeout, this, &TCPConn::cutClose);
    }
    m_closeTimer->start(m_closeTimeout);
    if (m_writer->pending() == 0) {
        endSending();
    } else {
        m_closing = true;
        watchForRoom();
    }
    continueClose();
}

void TCPConn::endSending()
{
    m_closing = false;
    if (!m_closeReadsOn) {
        // The writer's descriptor keeps the socket open whatever the socket
        // does with its own: its shutdown is the end the client sees.
        closeWriter();
        if (m_socket) {
            m_socket->disconnectFromHost();
        }
        continueClose();
        return;
    }
    if (m_writer) {
        m_writer->shutdownSending();
    }
}

void TCPConn::cutClose()
{
    if (m_disconnected || !m_socket || m_socket->state() == QAbstractSocket::UnconnectedState) {
        return;
    }
    const qint64 pending = m_writer ? m_writer->pending() : 0;
    m_unreadAtCut = unreadBytes();
    qCInfo(lcRelaysTcp).nospace().noquote()
        << "TCPConn " << m_address.toString() << ":" << m_port << ": "
        << (pending > 0 ? QStringLiteral("%1 bytes not taken on close").arg(pending)
                        : QStringLiteral("no end of its own within %1 ms of the close").arg(m_closeTimeout))
        << "; connection cut";
    // The writer's descriptor keeps the socket open whatever the socket
    // does with its own.
    closeWriter();
    m_socket->abort();
    continueClose();
}

qint64 TCPConn::unreadBytes() const
{
    if (!m_socket) {
        return 0;
    }
    qint64 unread = m_socket->bytesAvailable();
    int inSystem = 0;
    if (m_socket->socketDescriptor() >= 0 &&
        ::ioctl(int(m_socket->socketDescriptor()), FIONREAD, &inSystem) == 0 && inSystem > 0) {
        unread += inSystem;
    }
    return unread;
}

qint64 TCPConn::droppedBytes() const
{
    return m_writer ? m_writer->droppedBytes() : 0;
}

void TCPConn::collectSent()
{
    if (const qint64 n = m_sentElsewhere->exchange(0)) {
        countWritten(n);
        // A stream keeps sending: looked at again after the report interval
        // rather than woken for every write.
        if (!m_collectTimer) {
            m_collectTimer = new QTimer(this);
            m_collectTimer->setSingleShot(true);
            m_collectTimer->setInterval(BytesWrittenInterval);
            connect(m_collectTimer, &QTimer::timeout, this, &TCPConn::collectSent);
        }
        m_collectTimer->start();
        return;
    }
    m_collecting->store(false);
    // Sent after the look above, before the flag went down: nobody posted.
    if (m_sentElsewhere->load() > 0 && !m_collecting->exchange(true)) {
        collectSent();
    }
}

void TCPConn::watchForRoom()
{
    const qintptr fd = m_writer ? m_writer->descriptor() : -1;
    if (fd < 0) {
        return;
    }
    if (!m_room) {
        m_room = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(m_room, &QSocketNotifier::activated, this, &TCPConn::onRoom);
    }
    m_room->setEnabled(true);
}

void TCPConn::onRoom()
{
    if (!m_writer->flush()) {
        return; // more when there is room again
    }
    m_room->setEnabled(false);
    if (m_closing) {
        endSending();
    }
}

void TCPConn::onSocketDestroyed()
{
    m_socket = nullptr;
}
