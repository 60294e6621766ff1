#include "qtmediartspconnection.h"

#include "SocketWriteThrough.h"
#include "rtspbudget.h"
#include "rtspserver.h"
#include "rtspwarnings.h"

#include <QAbstractEventDispatcher>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <utility>

namespace zdrtsp {

Q_DECLARE_LOGGING_CATEGORY(lcConnection)

namespace {

// Bytes the socket takes from the system ahead of the connection's reads:
// once they are there, it stops reading until the connection reads.
constexpr qint64 SocketReadBuffer = 64 * 1024;

// Bytes of the socket's that the system still holds, not yet acknowledged
// by the client; 0 when it cannot say.
qint64 systemQueued(const QTcpSocket *socket)
{
    int queued = 0;
    const qintptr fd = socket->socketDescriptor();
    return fd >= 0 && ::ioctl(int(fd), SIOCOUTQ, &queued) == 0 ? qint64(queued) : 0;
}

} // namespace

void AnswerBacklog::written(qint64 bytes, bool answers)
{
    if (bytes <= 0) {
        return;
    }
    if (answers) {
        if (!m_spans.empty() && m_spans.back().end == m_end) {
            m_spans.back().end += bytes;
        } else {
            m_spans.push_back({m_end, m_end + bytes});
        }
        m_spanBytes += bytes;
    }
    m_end += bytes;
}

void AnswerBacklog::taken(qint64 position)
{
    m_taken = qBound(m_taken, position, m_end);
    while (!m_spans.empty() && m_spans.front().end <= m_taken) {
        m_spanBytes -= m_spans.front().end - m_spans.front().begin;
        m_spans.pop_front();
    }
}

qint64 AnswerBacklog::bytes() const
{
    // Only the first span can be partly taken.
    return m_spans.empty() ? 0 : m_spanBytes - qMax<qint64>(0, m_taken - m_spans.front().begin);
}

QtMediaRTSPConnection::QtMediaRTSPConnection(QTcpSocket *socket, IRTSPServer *server, QObject *parent)
    : MediaRTSPConnection(parent), m_socket(socket)
{
    setServer(server);
    if (m_socket) {
        m_socket->setParent(this);
    }
    // Queued also within one thread: start() and close() never run the
    // work inside their caller (the server's accept, a request handler).
    connect(this, &QtMediaRTSPConnection::__start, this, &QtMediaRTSPConnection::onStart,
            Qt::QueuedConnection);
    connect(this, &QtMediaRTSPConnection::__close, this, &QtMediaRTSPConnection::onConnectionClose,
            Qt::QueuedConnection);
    connect(this, &QtMediaRTSPConnection::__hangUp, this, &QtMediaRTSPConnection::onHangUp,
            Qt::QueuedConnection);
}

QtMediaRTSPConnection::~QtMediaRTSPConnection()
{
    leaveHangupWatch();
    if (!m_finished) {
        // Deleted without being closed (its server went while it ran): its
        // clients are told the end as at any other.
        endSessions();
    }
    m_finished = true;
    noteUnsent();
}

void QtMediaRTSPConnection::hangUp()
{
    emit __hangUp();
}

void QtMediaRTSPConnection::leaveHangupWatch()
{
    m_hangupEntry.release(m_socket ? m_socket->socketDescriptor() : -1);
}

void QtMediaRTSPConnection::onHangUp()
{
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    if (!socket) {
        return;
    }
    // Nothing more reaches the client: what waits for it goes.
    m_hangupEntry.release(socket->socketDescriptor());
    socket->abort();
    finish();
}

void QtMediaRTSPConnection::start()
{
    emit __start();
}

void QtMediaRTSPConnection::close()
{
    emit __close();
}

QHostAddress QtMediaRTSPConnection::localAddress() const
{
    return m_socket ? m_socket->localAddress() : QHostAddress();
}

quint16 QtMediaRTSPConnection::localPort() const
{
    return m_socket ? m_socket->localPort() : 0;
}

QHostAddress QtMediaRTSPConnection::peerAddress() const
{
    return m_socket ? m_socket->peerAddress() : QHostAddress();
}

quint16 QtMediaRTSPConnection::peerPort() const
{
    return m_socket ? m_socket->peerPort() : 0;
}

void QtMediaRTSPConnection::onStart()
{
    if (!m_socket || m_finished) {
        return;
    }
    if (!createMachine(m_socket->peerAddress(), m_socket->peerPort())) {
        qCWarning(lcConnection) << "RTSP connection: out of memory for the message machine";
        onConnectionClose();
        return;
    }
    // RTP goes out as soon as it is written: with Nagle's algorithm a
    // packet waits for the client's delayed acknowledgement (up to 40 ms).
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // While its requests are not read, a client's further bytes wait in the
    // system, not here.
    m_socket->setReadBufferSize(qMax(SocketReadBuffer, qint64(readChunkSize())));
    connect(m_socket, &QTcpSocket::readyRead, this, &QtMediaRTSPConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &QtMediaRTSPConnection::onDisconnected);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &QtMediaRTSPConnection::onBytesWritten);
    // Interleaved packets still gathered once the thread has handled what
    // woke it (those of a frame whose end is not marked) are sent then.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread())) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                &QtMediaRTSPConnection::flushInterleaved, Qt::DirectConnection);
    }
    m_progress.start();
    m_lastTaken = monotonicMs();
    m_takenCheck = new QTimer(this);
    connect(m_takenCheck, &QTimer::timeout, this, &QtMediaRTSPConnection::checkTaken);
    m_takenCheck->start(TakenCheckMs);
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        finish();
        return;
    }
    if (isRefusing()) {
        QTimer::singleShot(RefusedWaitMs, this, &QtMediaRTSPConnection::closeAfterAnswers);
    }
    // Bytes that arrived between accepting and now raised a readyRead
    // nobody heard: the client's first request must not wait for more.
    if (m_socket->bytesAvailable() > 0) {
        onReadyRead();
    }
}

int QtMediaRTSPConnection::readChunkSize() const
{
    const RTSPServerOptions *o = serverOptions();
    return o && o->readChunkSize > 0 ? o->readChunkSize : 8192;
}

void QtMediaRTSPConnection::onReadyRead()
{
    m_readQueued = false;
    if (!m_socket) {
        return;
    }
    const int chunk = readChunkSize();
    if (m_readBuffer.size() != chunk) {
        m_readBuffer.resize(chunk);
    }
    if (m_lingering) {
        while (m_socket->read(m_readBuffer.data(), chunk) > 0) {
        }
        return;
    }
    if (answerHeld()) {
        noteWaiting(); // read once the held answer went; from now on its requests wait
        return;
    }
    if (m_readingPaused) {
        return; // read again once the client has taken its answers
    }
    if (!readingAllowed(false)) {
        pauseReading();
        return;
    }
    // One chunk a turn: the other clients of this thread are read in
    // between, and a client that pipelines requests gets its share of the
    // thread, not all of it.
    const qint64 n = m_socket->read(m_readBuffer.data(), chunk);
    if (n <= 0) {
        return;
    }
    if (!input(m_readBuffer.constData(), int(n))) {
        closeAfterAnswers();
        return;
    }
    readOn();
}

void QtMediaRTSPConnection::readOn()
{
    if (!m_socket) {
        return;
    }
    if (m_socket->bytesAvailable() == 0) {
        if (!answerHeld()) {
            doneWaiting(); // every request that waited behind a held answer was read
        }
        return;
    }
    if (answerHeld()) {
        noteWaiting(); // what came meanwhile waits behind the held answer
        return;
    }
    if (!m_readQueued) {
        m_readQueued = true;
        QMetaObject::invokeMethod(this, &QtMediaRTSPConnection::onReadyRead, Qt::QueuedConnection);
    }
}

bool QtMediaRTSPConnection::readingAllowed(bool paused)
{
    const qint64 bound = paused ? MaxPendingAnswerBytes / 2 : MaxPendingAnswerBytes;
    return answersNotTaken() <= bound && !overUnsentShare();
}

qint64 QtMediaRTSPConnection::answersNotTaken()
{
    // The count kept can only have gone down since the last look: the
    // system is asked only when that count could stop or hold the reading.
    if (m_socket && m_answers.bytes() > MaxPendingAnswerBytes / 2) {
        m_answers.taken(m_answers.end() - m_socket->bytesToWrite() - systemQueued(m_socket));
    }
    return m_answers.bytes();
}

bool QtMediaRTSPConnection::overUnsentShare() const
{
    const RTSPServerOptions *o = serverOptions();
    const ServerBudget *budget = serverBudget().get();
    return o && budget && m_socket && m_socket->bytesToWrite() > o->unsentShare && budget->unsentOver();
}

void QtMediaRTSPConnection::noteUnsent()
{
    const qint64 now = m_socket && !m_finished ? m_socket->bytesToWrite() : 0;
    if (now != m_unsentNoted) {
        if (serverBudget()) {
            serverBudget()->addUnsent(now - m_unsentNoted);
        }
        m_unsentNoted = now;
    }
}

void QtMediaRTSPConnection::pauseReading()
{
    if (m_readingPaused) {
        return;
    }
    m_readingPaused = true;
    const int limit =
        configuredSessionTimeout() > 0 ? configuredSessionTimeout() : int(RTSPServerOptions().sessionTimeout);
    // Once: a client that reads slowly comes here again and again.
    if (!m_pausedBefore) {
        m_pausedBefore = true;
        const QString text =
            QStringLiteral("RTSP connection %1:%2: %3 bytes of answers not taken by the client, "
                           "%4 bytes waiting for it; its requests wait (closed if they are "
                           "still unread in %5 ms)")
                .arg(peerAddress().toString())
                .arg(peerPort())
                .arg(m_answers.bytes())
                .arg(m_socket->bytesToWrite())
                .arg(limit);
        tell(serverWarnings(), &ServerWarnings::answersUnread, text);
    }
    if (!m_pauseLimit) {
        m_pauseLimit = new QTimer(this);
        m_pauseLimit->setSingleShot(true);
        connect(m_pauseLimit, &QTimer::timeout, this, &QtMediaRTSPConnection::onAnswersUnread);
        m_resumeCheck = new QTimer(this);
        m_resumeCheck->setSingleShot(true);
        connect(m_resumeCheck, &QTimer::timeout, this, &QtMediaRTSPConnection::checkResume);
    }
    m_pauseLimit->start(limit);
    m_resumeCheck->start(ResumeCheckFirstMs);
}

void QtMediaRTSPConnection::checkResume()
{
    if (!m_readingPaused || !m_socket) {
        return;
    }
    const qint64 before = m_answers.bytes();
    if (!readingAllowed(true)) {
        // The system tells nothing when the client takes bytes: looked at
        // soon again while it does, less and less often while it does not.
        const int next = m_answers.bytes() < before ? ResumeCheckFirstMs
                                                    : qMin(m_resumeCheck->interval() * 2, ResumeCheckMaxMs);
        m_resumeCheck->start(next);
        return;
    }
    m_readingPaused = false;
    m_pauseLimit->stop();
    m_resumeCheck->stop();
    if (!m_readQueued) {
        // Queued: this may run inside the socket's own write.
        m_readQueued = true;
        QMetaObject::invokeMethod(this, &QtMediaRTSPConnection::onReadyRead, Qt::QueuedConnection);
    }
}

void QtMediaRTSPConnection::onAnswersUnread()
{
    if (!m_readingPaused || !m_socket) {
        return;
    }
    const QString text = QStringLiteral("RTSP connection %1:%2: answers still unread after %3 ms, closing")
                             .arg(peerAddress().toString())
                             .arg(peerPort())
                             .arg(m_pauseLimit->interval());
    tell(serverWarnings(), &ServerWarnings::closedUnread, text);
    onConnectionClose();
}

void QtMediaRTSPConnection::closeAfterAnswers()
{
    if (!m_socket || m_lingering) {
        return;
    }
    // Closed with the client's bytes unread, the socket would reset the
    // connection, and a client still sending could lose the answer. So
    // what it sends is read and dropped while the answers go out, then the
    // client is shown the end of the stream; it has LingerMs to close.
    // Its sessions end now, their goodbyes ahead of that end.
    endSessions();
    m_lingering = true;
    m_readingPaused = false;
    if (m_pauseLimit) {
        m_pauseLimit->stop();
        m_resumeCheck->stop();
    }
    m_interleaved.resize(0);
    if (m_socket->bytesToWrite() == 0) {
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    }
    QTimer::singleShot(LingerMs, this, &QtMediaRTSPConnection::lingerEnd);
    if (!m_readQueued) {
        m_readQueued = true;
        QMetaObject::invokeMethod(this, &QtMediaRTSPConnection::onReadyRead, Qt::QueuedConnection);
    }
}

void QtMediaRTSPConnection::lingerEnd()
{
    leaveHangupWatch();
    if (QTcpSocket *socket = std::exchange(m_socket, nullptr)) {
        socket->abort();
    }
    finish();
}

int QtMediaRTSPConnection::send(const void *data, size_t bytes)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        return -1;
    }
    // A reply goes after the RTP written before it.
    flushInterleaved();
    write(static_cast<const char *>(data), qint64(bytes), true);
    return int(bytes);
}

void QtMediaRTSPConnection::write(const char *data, qint64 size, bool answers)
{
    // Straight to the system while the socket has nothing of its own
    // waiting (see SocketWriteThrough.h): with dozens of clients on a
    // thread, QTcpSocket's write buffer per frame made the allocator fault
    // pages in again for every frame.
    const qint64 sent = tcpio::writeThrough(m_socket, data, size);
    m_answers.written(size, answers);
    noteUnsent();
    if (sent > 0) {
        noteProgress();
    }
}

bool QtMediaRTSPConnection::takesRtp()
{
    // A client that stops reading would make the socket buffer grow at the
    // stream's rate without end; many such clients, each within its own
    // bound, would together hold what the others need.
    if (m_lingering || m_socket->bytesToWrite() > MaxPendingBytes || overUnsentShare()) {
        m_rtpDropped.fetch_add(1, std::memory_order_relaxed);
        if (!m_dropping && !m_lingering) {
            m_dropping = true;
            const QString text =
                QStringLiteral(
                    "RTSP connection %1:%2: client does not read (%3 bytes wait for it), dropping RTP "
                    "until it does; it goes on at a key frame")
                    .arg(peerAddress().toString())
                    .arg(peerPort())
                    .arg(m_socket->bytesToWrite());
            tell(serverWarnings(), &ServerWarnings::rtpDropped, text);
        }
        return false;
    }
    m_dropping = false;
    if (m_interleaved.capacity() == 0) {
        m_interleaved.reserve(64 * 1024); // kept across batches (resize(0) keeps a reserved capacity)
    }
    return true;
}

void QtMediaRTSPConnection::sendInterleavedDataPacket(const QByteArray &buffer)
{
    if (!m_socket || !takesRtp()) {
        return;
    }
    if (!m_flushQueued) {
        m_flushQueued = true;
        QMetaObject::invokeMethod(this, &QtMediaRTSPConnection::flushInterleaved, Qt::QueuedConnection);
    }
    m_interleaved += buffer;
}

void QtMediaRTSPConnection::sendInterleaved(quint8 channel, const QByteArray &packet, bool lastOfFrame)
{
    if (QThread::currentThread() != thread()) {
        MediaRTSPConnection::sendInterleaved(channel, packet, lastOfFrame);
        return;
    }
    if (!m_socket || packet.size() > 0xFFFF || !takesRtp()) {
        return;
    }
    //  0      1         2-3                  4...
    //  '$'    channel   length (big-endian)  packet
    uchar header[4] = {'$', channel, 0, 0};
    qToBigEndian<quint16>(quint16(packet.size()), header + 2);
    m_interleaved.append(reinterpret_cast<const char *>(header), sizeof header);
    m_interleaved.append(packet);
    // A frame's packets go out together, in one write as soon as the last
    // is here: no wake-up of this thread per frame to send them. A source
    // that marks no frame's end has them sent before the thread waits
    // again (see onStart).
    if (lastOfFrame) {
        flushInterleaved();
    }
}

void QtMediaRTSPConnection::sendInterleavedFrames(const QByteArray &frames)
{
    if (QThread::currentThread() != thread()) {
        MediaRTSPConnection::sendInterleavedFrames(frames);
        return;
    }
    if (!m_socket || !takesRtp()) {
        return;
    }
    // After what is gathered, in the same write.
    if (!m_interleaved.isEmpty()) {
        m_interleaved.append(frames);
        flushInterleaved();
        return;
    }
    write(frames.constData(), frames.size(), false);
}

void QtMediaRTSPConnection::flushInterleaved()
{
    m_flushQueued = false;
    if (!m_socket || m_interleaved.isEmpty()) {
        m_interleaved.resize(0);
        return;
    }
    write(m_interleaved.constData(), m_interleaved.size(), false);
    m_interleaved.resize(0);
}

void QtMediaRTSPConnection::onBytesWritten(qint64)
{
    noteUnsent();
    if (m_lingering) {
        if (m_socket && m_socket->bytesToWrite() == 0) {
            ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR); // the answers are out
        }
        return;
    }
    if (m_readingPaused) {
        checkResume();
    }
    noteProgress();
}

void QtMediaRTSPConnection::noteProgress()
{
    // A client playing over TCP that takes what is sent is alive: GStreamer
    // sends no keep-alive request while interleaved data keeps arriving
    // (and no RTCP when the description asks for none). A client that
    // vanished or stopped reading no longer takes bytes, and its session
    // lapses as usual.
    if (sessionCount() == 0) {
        return;
    }
    const int interval = qBound(100, sessionTimeout() / 4, 1000);
    if (m_progress.elapsed() >= interval) {
        m_progress.restart();
        emit heartbeat();
    }
}

void QtMediaRTSPConnection::resumeRequests()
{
    if (!m_socket || m_lingering || m_finished) {
        return;
    }
    if (!inputKept()) {
        closeAfterAnswers();
        return;
    }
    readOn();
}

void QtMediaRTSPConnection::checkTaken()
{
    if (!m_socket || m_finished) {
        return;
    }
    const qint64 now = monotonicMs();
    const bool plays = playsInterleaved();
    // Bytes written to the connection minus those still here or in the
    // system's queue (not acknowledged by the client): those it took.
    const qint64 waiting = plays ? m_socket->bytesToWrite() + systemQueued(m_socket) : 0;
    const qint64 taken = m_answers.end() - waiting;
    if (!plays || waiting == 0 || taken > m_takenPosition) {
        m_takenPosition = taken;
        m_lastTaken = now;
        if (interleavedStranded()) {
            setInterleavedStranded(false, 0);
        }
        return;
    }
    if (!interleavedStranded() && now - m_lastTaken >= TakenCheckMs) {
        // RTP dropped or piling up for a reader that does not read: what
        // it plays cannot arrive.
        setInterleavedStranded(true, m_lastTaken);
    }
}

void QtMediaRTSPConnection::onDisconnected()
{
    finish();
}

void QtMediaRTSPConnection::onConnectionClose()
{
    if (!m_socket) {
        return;
    }
    // While the socket is still the connection's: the goodbyes of its
    // interleaved sessions go before the end of the stream.
    endSessions();
    leaveHangupWatch();
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    noteUnsent(); // what the socket still sends is its own, for a moment
    disconnect(socket, &QTcpSocket::readyRead, this, &QtMediaRTSPConnection::onReadyRead);
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        finish();
        return;
    }
    // disconnected() follows once the pending bytes are out; a client that
    // reads nothing more is cut off instead of holding the close forever.
    connect(socket, &QTcpSocket::disconnected, this, &QtMediaRTSPConnection::onDisconnected,
            Qt::UniqueConnection);
    socket->disconnectFromHost();
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        QTimer::singleShot(2000, socket, &QTcpSocket::abort);
    }
}

void QtMediaRTSPConnection::finish()
{
    if (m_finished) {
        return;
    }
    m_finished = true;
    leaveHangupWatch();
    noteUnsent();
    // The sessions go with the client, now, not once the connection is
    // deleted: their places and sockets are another client's at once.
    releaseSessions();
    emit closed();
}

} // namespace zdrtsp
