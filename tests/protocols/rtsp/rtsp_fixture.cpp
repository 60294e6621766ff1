/*
 * Runs an RTSP server on threads of its own inside a test and supplies clients that load it over
 * loopback. The fixture keeps the server on one thread, deals its sessions out to two more and
 * puts the generator's data source on a fourth, while a Feeder pushes synthetic H.265 frames in
 * from outside. Calls into the server are queued to its thread and waited for; start() must
 * succeed before port() or url() is of use to a client. RawClient offers blocking exchanges and
 * sorts interleaved media frames from answers. IntoNothing and Hoarders open many sessions whose
 * media is refused, left unread or read too slowly. Feeders must end before the fixture they feed.
 */
#include "rtsp_fixture.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rtsptest {

namespace {

// Starts the thread and returns once its event loop is about to run: a
// thread told to quit before that ends without handling what was queued
// to it, and leaves it undeleted.
void startThread(QThread *thread, const QString &name)
{
    thread->setObjectName(name);
    QSemaphore running;
    // Connected before start() so that the signal cannot be missed. With no receiver object given,
    // the lambda runs in the new thread itself.
    const QMetaObject::Connection started =
        QObject::connect(thread, &QThread::started, [&running] { running.release(); });
    thread->start();
    running.acquire();
    // The lambda refers to the local semaphore, so the connection must not outlive this call.
    QObject::disconnect(started);
}

// Runs, and waits for, what was queued to the (started) thread before
// this call.
void drain(QThread *thread)
{
    // The receiver is the thread's dispatcher because the QThread object itself does not live in
    // the thread it runs. The empty call queues behind earlier events and blocks until it is
    // reached; called from that same thread it would deadlock.
    QMetaObject::invokeMethod(
        QAbstractEventDispatcher::instance(thread), [] {}, Qt::BlockingQueuedConnection);
}

} // namespace

ServerFixture::ServerFixture(const ServerSetup &setup) : m_setup(setup), m_io(std::make_unique<QThread>())
{
    startThread(m_io.get(), "rtsp-io");
    for (int i = 0; i < 2; ++i) {
        m_pool.push_back(std::make_unique<QThread>());
        startThread(m_pool.back().get(), QString("rtsp-pool-%1").arg(i));
    }
    m_sourceThread = std::make_unique<QThread>();
    startThread(m_sourceThread.get(), "rtsp-source");

    zdrtsp::RTSPServerOptions options;
    options.bindAddress = setup.bind;
    options.setPort(setup.port);
    options.setPath(setup.path);
    options.sessionTimeout = setup.sessionTimeout;
    options.aliveCheckInterval = setup.aliveCheckInterval;
    options.maxSessionsPerConnection = setup.maxSessionsPerConnection;
    options.maxSessions = setup.maxSessions;
    options.maxSessionsPerPeer = setup.maxSessionsPerPeer;
    options.maxConnections = setup.maxConnections;
    options.maxUnsentBytes = setup.maxUnsentBytes;
    options.unsentShare = setup.unsentShare;
    options.sessionGraceMs = setup.sessionGraceMs;
    options.strandedGraceMs = setup.strandedGraceMs;
    options.connectionGraceMs = setup.connectionGraceMs;
    options.playlessGraceMs = setup.playlessGraceMs;
    options.retryAfterSeconds = setup.retryAfterSeconds;
    options.warningTiming = setup.warningTiming;
    if (setup.withFactories) {
        auto factory = std::make_shared<zdrtsp::RegistrableMediaSourceFactory>();
        // The callback holds the plain thread pointer, so the source thread has to outlive the
        // generator's use of it; the destructor therefore ends that thread last.
        if (setup.withGenerator) {
            QThread *thread = m_sourceThread.get();
            m_generator = std::make_shared<RTPH265MediaSourceGenerator>(
                QByteArray(), 1024000, [thread](QObject *source) { source->moveToThread(thread); });
            factory->registerGenerator(m_generator, false);
        }
        options.setMediaSourceFactory(factory);
        options.setTransportFactory(std::make_shared<zdrtsp::QtRTPTransportFactory>());
    }
    // Deals sessions out in turn: with two pool threads, sessions 0, 1 and 2 go to threads 0, 1
    // and 0. The move comes before the test's hook, so the hook sees a session that already
    // belongs to its pool thread.
    options.newSessionCallback = [this](zdrtsp::IRTSPSession *session) {
        session->moveToThread(m_pool[size_t(m_next++ % int(m_pool.size()))].get());
        if (m_setup.onNewSession) {
            m_setup.onNewSession(session);
        }
    };
    // Created without a parent, since Qt does not move an object that has one, and configured
    // while it still belongs to the calling thread.
    m_server = new zdrtsp::QtRTSPServer;
    m_server->configure(options);
    m_server->moveToThread(m_io.get());
}

ServerFixture::~ServerFixture()
{
    // Each step is waited for before the next one: an object handed to a
    // thread that has already ended is never deleted.
    stop();
    // The server hands the connections still standing to their threads.
    QMetaObject::invokeMethod(
        QAbstractEventDispatcher::instance(m_io.get()), [this] { delete m_server; },
        Qt::BlockingQueuedConnection);
    m_server = nullptr;
    // Drops the fixture's own reference, so that the connections hold the remaining ones while the
    // pool threads are drained.
    m_generator.reset();
    // A pass deletes the connections, the next their sessions' sources and
    // transports; the last connection lets go of the generator, which stops
    // its data source.
    for (int pass = 0; pass < 2; ++pass) {
        for (auto &t : m_pool) {
            drain(t.get());
        }
    }
    // The data source stops, then deletes itself.
    drain(m_sourceThread.get());
    drain(m_sourceThread.get());
    for (auto &t : m_pool) {
        // A QThread must have finished before its object is destroyed, hence the wait after each
        // quit.
        t->quit();
        t->wait();
    }
    m_io->quit();
    m_io->wait();
    m_sourceThread->quit();
    m_sourceThread->wait();
}

// Returns true only when the server reported no error and has a port. On an error the first
// report's code and text are kept, and m_port stays as it was.
bool ServerFixture::start()
{
    // Run in the server's thread and waited for, so that the outcome is
    // known when this returns.
    QSignalSpy failed(m_server, &zdrtsp::IRTSPServer::errorOccurred);
    quint16 port = 0;
    QMetaObject::invokeMethod(
        m_server,
        [this, &port] {
            m_server->start();
            // Read in the same queued call as the start, so no other event of the server's thread
            // comes between the two.
            port = m_server->serverPort();
        },
        Qt::BlockingQueuedConnection);
    if (!failed.isEmpty()) {
        m_errorCode = failed[0][0].toInt();
        m_error = failed[0][1].toString();
        return false;
    }
    m_port = port;
    return m_port != 0;
}

// May be repeated, and after deleteServer() it only clears the port. Like the other blocking calls
// here it must not be made from the server's own thread, which would then wait for itself.
void ServerFixture::stop()
{
    if (m_server) {
        QMetaObject::invokeMethod(
            m_server, [this] { m_server->stop(); }, Qt::BlockingQueuedConnection);
    }
    m_port = 0;
}

// Deletes the server without calling stop() first, while the pool and source threads run on. The
// null pointer left behind lets the destructor go through its usual steps, where deleting null
// does nothing.
void ServerFixture::deleteServer()
{
    // Queued to the dispatcher and not to the server, as the receiver has to outlast the call that
    // deletes the server.
    QMetaObject::invokeMethod(
        QAbstractEventDispatcher::instance(m_io.get()), [this] { delete m_server; },
        Qt::BlockingQueuedConnection);
    m_server = nullptr;
    m_port = 0;
}

QString ServerFixture::url() const
{
    return QString("rtsp://127.0.0.1:%1%2").arg(m_port).arg(m_setup.path == "/*" ? "/live" : m_setup.path);
}

// Asks in the server's thread, where the connections are kept up, and so needs a server that has
// not been deleted.
int ServerFixture::connectionCount() const
{
    int count = 0;
    QMetaObject::invokeMethod(
        m_server, [this] { return m_server->connectionCount(); }, Qt::BlockingQueuedConnection, &count);
    return count;
}

// Needs a fixture that was set up with a generator. The thread holds the plain generator pointer,
// so the feeder has to be destroyed before the fixture.
Feeder::Feeder(const ServerFixture &fixture, int frameMs, int group, int sliceBytes)
{
    RTPH265MediaSourceGenerator *generator = fixture.generator();
    m_thread = std::thread([this, generator, frameMs, group, sliceBytes] {
        // Both access units are built once and sent again and again. Key frames carry a slice
        // twice the size of the others.
        const QByteArray key = au::key(sliceBytes * 2);
        const QByteArray delta = au::delta(sliceBytes);
        // Timestamps count in 90 units per millisecond, the 90 kHz clock of RTP video: with
        // frameMs 40, frame 3 is stamped 3 * 40 * 90 = 10800. The unsigned product simply wraps
        // round when it overflows.
        for (quint32 frame = 0; !m_stop.load(); ++frame) {
            // With a group of 25, frames 0, 25 and 50 are key frames. The group must be at least
            // 1, as it is the divisor.
            const bool isKey = frame % quint32(group) == 0;
            // From any thread: queued to the packetiser's.
            generator->writePacket(isKey ? key : delta, frame * quint32(frameMs) * 90, isKey);
            std::this_thread::sleep_for(std::chrono::milliseconds(frameMs));
        }
    });
}

Feeder::~Feeder()
{
    // The flag is looked at once per frame, so the join can take about one frame interval.
    m_stop = true;
    m_thread.join();
}

// Takes "Name: pattern" and returns an empty string on a match, otherwise a text showing the value
// and the pattern. Only the first colon separates, so the pattern may contain colons itself. The
// match is not anchored: "Session: [0-9]+" accepts digits anywhere in the value unless the pattern
// adds ^ and $.
std::string Reply::headerMismatch(const QByteArray &expectation) const
{
    const int colon = expectation.indexOf(':');
    const QByteArray name = expectation.left(colon);
    // Skips the colon and exactly one space after it.
    const QString pattern = QString::fromLatin1(expectation.mid(colon + 2));
    if (QRegularExpression(pattern).match(QString::fromLatin1(header(name))).hasMatch()) {
        return {};
    }
    return (name + ": " + header(name) + " !~ ").toStdString() + pattern.toStdString();
}

RawClient::RawClient(quint16 port, const QHostAddress &source)
{
    // Binding to another loopback address makes the server see a different peer; port 0 leaves the
    // choice of port to the system.
    if (source != QHostAddress(QHostAddress::LocalHost)) {
        m_socket.bind(source, 0);
    }
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    m_socket.waitForConnected(5000);
}

void RawClient::send(const QByteArray &bytes)
{
    m_socket.write(bytes);
    // Hands the bytes to the system now, as no event loop need run between these blocking calls to
    // do it later.
    m_socket.flush();
}

bool RawClient::fill(int timeoutMs)
{
    // Bytes already waiting are checked first, because waitForReadyRead() waits for new data and
    // could time out with unread data at hand. False means a timeout, an error or a closed
    // connection.
    if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(timeoutMs)) {
        return false;
    }
    m_buffer += m_socket.readAll();
    return true;
}

// Takes one interleaved frame off the front of the buffer: '$', a channel byte, a two-byte
// big-endian length, then the payload. A length of 3 removes 7 bytes and stores 3. An incomplete
// frame stays untouched, so the caller can read more and try again.
bool RawClient::takeFrame()
{
    if (m_buffer.size() < 4 || m_buffer[0] != '$') {
        return false;
    }
    const int length = qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(m_buffer.constData()) + 2);
    if (m_buffer.size() < 4 + length) {
        return false;
    }
    frames.emplace_back(int(uchar(m_buffer[1])), m_buffer.mid(4, length));
    m_buffer.remove(0, 4 + length);
    return true;
}

// Returns the next answer in the buffer and moves frames that stand before it into `frames`. An
// answer is not matched to its request by CSeq, so answers still due must be read in order. A
// default Reply comes back on a timeout or a closed connection.
Reply RawClient::read(int timeoutMs)
{
    Reply reply;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        while (takeFrame()) {
        }
        if (!m_buffer.isEmpty() && m_buffer[0] != '$') {
            const int end = m_buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                const QList<QByteArray> lines = m_buffer.left(end).split('\n');
                for (int i = 1; i < lines.size(); ++i) {
                    const QByteArray line = lines[i].trimmed();
                    const int colon = line.indexOf(':');
                    if (colon > 0) {
                        // Names are stored in lower case, which the content-length lookup below
                        // depends on.
                        reply.headers.insert(line.left(colon).trimmed().toLower(),
                                             line.mid(colon + 1).trimmed());
                    }
                }
                // A missing Content-Length converts to 0, which means no body.
                const int length = reply.headers.value("content-length").toInt();
                // The 4 is the blank line's "\r\n\r\n". With the headers ending at 100 and a body
                // of 20, nothing is taken until 124 bytes are there, and then exactly 124 are
                // removed.
                if (m_buffer.size() >= end + 4 + length) {
                    reply.statusLine = lines[0].trimmed();
                    // "RTSP/1.0 200 OK" gives 200; a line without a second word gives 0.
                    reply.status = reply.statusLine.split(' ').value(1).toInt();
                    reply.body = m_buffer.mid(end + 4, length);
                    reply.raw = m_buffer.left(end + 4 + length);
                    m_buffer.remove(0, end + 4 + length);
                    return reply;
                }
                // The body is not complete yet. The next pass parses the same headers again from
                // the start, so these are thrown away.
                reply.headers.clear();
            }
        }
        // The limit covers the whole call: each wait gets just what remains of it.
        const int left = timeoutMs - int(timer.elapsed());
        if (left <= 0 || !fill(left)) {
            return Reply();
        }
    }
}

Reply RawClient::request(const QByteArray &method, const QByteArray &url, const QByteArray &headers,
                         const QByteArray &session)
{
    sendRequest(method, url, headers, session);
    return read();
}

// `headers` must be whole lines that each end in "\r\n", or be empty, because only the blank line
// that closes the request is added here. An empty session leaves the Session header out.
void RawClient::sendRequest(const QByteArray &method, const QByteArray &url, const QByteArray &headers,
                            const QByteArray &session)
{
    QByteArray text = method + ' ' + url + " RTSP/1.0\r\nCSeq: " + QByteArray::number(++m_cseq) + "\r\n";
    if (!session.isEmpty()) {
        text += "Session: " + session + "\r\n";
    }
    text += headers + "\r\n";
    send(text);
}

// `count` is a total that includes frames collected earlier: with 3 in `frames`, a count of 5
// waits for two more. Surplus frames stay in the buffer. An unread answer at its front blocks the
// frames behind it until the timeout, so answers have to be read first.
bool RawClient::readFrames(int count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        while (int(frames.size()) < count && takeFrame()) {
        }
        if (int(frames.size()) >= count) {
            return true;
        }
        const int left = timeoutMs - int(timer.elapsed());
        if (left <= 0 || !fill(left)) {
            return false;
        }
    }
}

// Throws away what arrives while waiting; readUntilClosed() is the one that keeps it. The short
// waits let the state and the time be checked again at least every 50 ms or so.
bool RawClient::waitClosed(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (m_socket.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < timeoutMs) {
        m_socket.waitForReadyRead(50);
        m_socket.readAll();
    }
    return m_socket.state() == QAbstractSocket::UnconnectedState;
}

bool RawClient::readUntilClosed(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Read before the state is checked, so bytes that came together with the close are still
        // taken. An answer among them stays in the buffer, where read() can find it.
        m_buffer += m_socket.readAll();
        while (takeFrame()) {
        }
        if (m_socket.state() == QAbstractSocket::UnconnectedState || timer.elapsed() >= timeoutMs) {
            return m_socket.state() == QAbstractSocket::UnconnectedState;
        }
        m_socket.waitForReadyRead(50);
    }
}

Reply ask(RawClient &client, const QByteArray &method, const QByteArray &url, const QByteArray &headers,
          const QByteArray &session)
{
    client.sendRequest(method, url, headers, session);
    return client.read(AnswerWithinMs);
}

// Looks for an even port with the odd one above it free as well, such as 40000 and 40001, the
// usual layout for RTP and RTCP. Both sockets are closed before each try; after 64 failures it
// gives up.
bool UdpPair::bind(const QHostAddress &host)
{
    for (int tries = 0; tries < 64; ++tries) {
        rtp.socket.close();
        rtcp.socket.close();
        if (rtp.bind(host) && rtp.port() % 2 == 0 && rtcp.bind(host, quint16(rtp.port() + 1))) {
            return true;
        }
    }
    return false;
}

QByteArray UdpPair::pair() const
{
    return QByteArray::number(rtp.port()) + '-' + QByteArray::number(rtcp.port());
}

void UdpPair::setServer(int serverRtp)
{
    // Both sockets are given both server ports: an RTP port of 50000 yields 50000 and 50001.
    const QList<quint16> ports{quint16(serverRtp), quint16(serverRtp + 1)};
    rtp.setPeer(kestrow_test::PeerSender(QHostAddress(), ports));
    rtcp.setPeer(kestrow_test::PeerSender(QHostAddress(), ports));
}

// "server_port=50000-50001" gives 50000. The result is 0 when the header names no such pair, as
// with interleaved transport.
int serverRtpPort(const Reply &setup)
{
    const QRegularExpressionMatch ports = QRegularExpression(QStringLiteral("server_port=([0-9]+)-([0-9]+)"))
                                              .match(QString::fromLatin1(setup.header("Transport")));
    return ports.hasMatch() ? ports.captured(1).toInt() : 0;
}

// Picks port pairs with no socket behind them once this returns. Nothing reserves them afterwards,
// and the result is shorter than `count` if the system runs out of ports to bind.
std::vector<std::pair<quint16, quint16>> closedPortPairs(int count)
{
    std::vector<std::pair<quint16, quint16>> pairs;
    std::vector<std::unique_ptr<QUdpSocket>> held; // kept bound until all are chosen
    while (int(pairs.size()) < count) {
        auto rtp = std::make_unique<QUdpSocket>();
        if (!rtp->bind(QHostAddress(QHostAddress::LocalHost), 0)) {
            break;
        }
        const quint16 port = rtp->localPort();
        auto rtcp = std::make_unique<QUdpSocket>();
        if (port % 2 == 0 && rtcp->bind(QHostAddress(QHostAddress::LocalHost), quint16(port + 1))) {
            pairs.emplace_back(port, quint16(port + 1));
            held.push_back(std::move(rtcp));
        }
        // Held even when the port was odd or its neighbour taken, so that the system does not
        // offer the same port again.
        held.push_back(std::move(rtp));
    }
    return pairs; // closed as `held` goes
}

// Opens `connections` clients from each host and tries `setups` sessions on each. A refused SETUP
// or PLAY is skipped, so `made` can end below the product of the three.
void IntoNothing::play(const ServerFixture &fixture, const std::vector<QHostAddress> &hosts, int connections,
                       int setups, bool udp)
{
    const QByteArray url = fixture.url().toLatin1();
    // Each session gets a pair of its own: 2 hosts with 3 connections and 4 setups need 24 pairs.
    const std::vector<std::pair<quint16, quint16>> ports =
        udp ? closedPortPairs(int(hosts.size()) * connections * setups)
            : std::vector<std::pair<quint16, quint16>>();
    size_t nextPorts = 0;
    for (const QHostAddress &host : hosts) {
        for (int c = 0; c < connections; ++c) {
            clients.push_back(std::make_unique<RawClient>(fixture.port(), host));
            // Grows together with `clients`, so that one index serves both; a client whose setups
            // all fail keeps an empty list.
            sessions.emplace_back();
            RawClient &client = *clients.back();
            ask(client, "DESCRIBE", url);
            for (int i = 0; i < setups; ++i) {
                QByteArray transport = "Transport: RTP/AVP/TCP;unicast\r\n";
                // When the pairs run out, the remaining sessions fall back to interleaved TCP.
                if (udp && nextPorts < ports.size()) {
                    const auto &pair = ports[nextPorts++];
                    transport = "Transport: RTP/AVP;unicast;client_port=" + QByteArray::number(pair.first) +
                                '-' + QByteArray::number(pair.second) + "\r\n";
                }
                const Reply set = ask(client, "SETUP", url + "/0", transport);
                if (set.status != 200) {
                    continue;
                }
                // Read before the interleaved RTP piles up behind it.
                if (ask(client, "PLAY", url, QByteArray(), set.session()).status == 200) {
                    sessions.back().push_back(set.session());
                    ++made;
                }
            }
            // With Qt's buffer limited, unread bytes fill the system's buffers and then hold up
            // the server's sending. This waits until after the last PLAY, since the answers above
            // had to be read from the same stream.
            if (!udp) {
                // From now on the client takes no more than this.
                client.socket().setReadBufferSize(4096);
            }
        }
    }
}

// Sends one request per connection, naming its first session, or none if it has none. The statuses
// follow the order of `clients`, with 0 where the answer is not read or did not come.
std::vector<int> IntoNothing::keepAlive(const ServerFixture &fixture, bool readAnswers)
{
    std::vector<int> statuses;
    const QByteArray url = fixture.url().toLatin1();
    for (size_t i = 0; i < clients.size(); ++i) {
        const QByteArray session = sessions[i].empty() ? QByteArray() : sessions[i].front();
        if (readAnswers) {
            statuses.push_back(ask(*clients[i], "GET_PARAMETER", url, QByteArray(), session).status);
        } else {
            clients[i]->sendRequest("GET_PARAMETER", url, QByteArray(), session);
            statuses.push_back(0);
        }
    }
    return statuses;
}

namespace {

sockaddr_in loopbackAddress(const QHostAddress &host, quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // toIPv4Address() gives host byte order, while the socket calls expect network order.
    a.sin_addr.s_addr = htonl(host.toIPv4Address());
    return a;
}

// A TCP connection from `host` to the server; `receiveBuffer` bytes of
// receive buffer when above 0 (set before connecting, so that the window
// the client offers stays as small). -1 on failure.
int connectFrom(const QHostAddress &host, quint16 port, int receiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    // Port 0 lets the system choose the source port; just the address matters for telling peers
    // apart.
    const sockaddr_in from = loopbackAddress(host, 0);
    const sockaddr_in to = loopbackAddress(QHostAddress(QHostAddress::LocalHost), port);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// An even/odd UDP port pair bound on `host`, never to be read: a small
// receive buffer, so that the system drops what comes once a few KiB wait
// (hundreds of such pairs hold no hundreds of MiB). The RTP port, 0 when
// none.
quint16 bindPair(const QHostAddress &host, int fds[2])
{
    for (int tries = 0; tries < 64; ++tries) {
        fds[0] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        fds[1] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        for (const int fd : {fds[0], fds[1]}) {
            const int bytes = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        }
        sockaddr_in here = loopbackAddress(host, 0);
        socklen_t size = sizeof here;
        // Binds to a port of the system's choice, then asks which one it was. Given 41000, the
        // second socket tries 41001; an odd port or a taken neighbour closes both and starts over.
        if (::bind(fds[0], reinterpret_cast<sockaddr *>(&here), size) == 0 &&
            ::getsockname(fds[0], reinterpret_cast<sockaddr *>(&here), &size) == 0 &&
            ntohs(here.sin_port) % 2 == 0) {
            const quint16 port = ntohs(here.sin_port);
            here.sin_port = htons(quint16(port + 1));
            if (::bind(fds[1], reinterpret_cast<sockaddr *>(&here), sizeof here) == 0) {
                return port;
            }
        }
        ::close(fds[0]);
        ::close(fds[1]);
        // Marks the descriptors as gone, so that the Hoarders destructor does not close them a
        // second time.
        fds[0] = fds[1] = -1;
    }
    return 0;
}

// Reads the next answer from `fd` into `input` and takes it out, skipping
// interleaved frames before it; its status and session id (0 when none came
// by the deadline).
int takeAnswer(int fd, QByteArray &input, QByteArray *session, const QElapsedTimer &clock, qint64 deadline)
{
    // `deadline` is a reading of `clock` in milliseconds, not a duration. A timeout, a poll error
    // and a connection closed by the server all end in 0.
    for (;;) {
        while (input.size() >= 4 && input[0] == '$') {
            const int length = qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(input.constData()) + 2);
            if (input.size() < 4 + length) {
                // The '$' stays in front, so the parsing below is passed over until the rest of
                // the frame has come.
                break;
            }
            input.remove(0, 4 + length);
        }
        if (!input.isEmpty() && input[0] != '$') {
            const int end = input.indexOf("\r\n\r\n");
            if (end >= 0) {
                const QByteArray head = input.left(end);
                int length = 0;
                for (const QByteArray &line : head.split('\n')) {
                    const QByteArray l = line.trimmed();
                    if (l.toLower().startsWith("content-length:")) {
                        // 15 is the length of "content-length:". The session branch likewise skips
                        // 8 characters and cuts at the first ';', so "Session: 12AB;timeout=60"
                        // yields 12AB.
                        length = l.mid(15).trimmed().toInt();
                    } else if (session && l.toLower().startsWith("session:")) {
                        *session = l.mid(8).trimmed().split(';').value(0);
                    }
                }
                if (input.size() >= end + 4 + length) {
                    input.remove(0, end + 4 + length);
                    // "RTSP/1.0 " takes 9 characters, and the three after it are the status code.
                    return head.mid(9, 3).toInt();
                }
            }
        }
        const qint64 left = deadline - clock.elapsed();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) {
            return 0;
        }
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return 0;
        }
        input.append(buffer, int(n));
    }
}

} // namespace

std::vector<QHostAddress> crowdHosts(int count)
{
    std::vector<QHostAddress> hosts;
    for (int i = 0; i < count; ++i) {
        hosts.emplace_back(count == 2 ? 0x7F000002u + quint32(i) : 0x7F000101u + quint32(i));
    }
    return hosts;
}

Hoarders::Hoarders(const ServerFixture &fixture, const std::vector<QHostAddress> &hosts, int connections,
                   int setups, Media media)
    : m_url(fixture.url().toLatin1()), m_media(media)
{
    // One pair for each connection, shared by all of its sessions.
    const std::vector<std::pair<quint16, quint16>> closed =
        media == Media::UdpClosed ? closedPortPairs(connections) : std::vector<std::pair<quint16, quint16>>();
    // All at once: every connection asks before any answer is read, as a
    // crowd does.
    for (int c = 0; c < connections; ++c) {
        // Connections take the hosts in turn: with 3 hosts, connection 4 comes from hosts[1]. The
        // list must not be empty.
        const QHostAddress &host = hosts[size_t(c) % hosts.size()];
        Connection connection;
        connection.control = connectFrom(host, fixture.port(), media == Media::TcpSlow ? 4096 : 0);
        QByteArray transport = "RTP/AVP/TCP;unicast";
        if (media == Media::UdpNeverRead) {
            const quint16 port = bindPair(host, connection.media);
            transport = "RTP/AVP;unicast;client_port=" + QByteArray::number(port) + '-' +
                        QByteArray::number(port + 1);
        } else if (media == Media::UdpClosed && size_t(c) < closed.size()) {
            transport = "RTP/AVP;unicast;client_port=" + QByteArray::number(closed[size_t(c)].first) + '-' +
                        QByteArray::number(closed[size_t(c)].second);
        }
        // The DESCRIBE and all SETUPs go out in a single send. They are numbered from 1, and later
        // requests on the connection carry the count on.
        QByteArray requests = "DESCRIBE " + m_url + " RTSP/1.0\r\nCSeq: " + QByteArray::number(++connection.cseq) +
                              "\r\n\r\n";
        for (int i = 0; i < setups; ++i) {
            requests += "SETUP " + m_url + "/0 RTSP/1.0\r\nCSeq: " + QByteArray::number(++connection.cseq) +
                        "\r\nTransport: " + transport + "\r\n\r\n";
        }
        if (connection.control >= 0) {
            ::send(connection.control, requests.constData(), size_t(requests.size()), MSG_NOSIGNAL);
        }
        m_connections.push_back(std::move(connection));
    }
    QElapsedTimer clock;
    clock.start();
    std::vector<QByteArray> plays(m_connections.size());
    for (size_t c = 0; c < m_connections.size(); ++c) {
        Connection &connection = m_connections[c];
        if (connection.control < 0) {
            continue;
        }
        // The first answer belongs to the DESCRIBE and is dropped; the SETUP answers follow in the
        // order sent. Each gets a fresh limit of 10 seconds.
        takeAnswer(connection.control, connection.input, nullptr, clock, clock.elapsed() + 10000);
        for (int i = 0; i < setups; ++i) {
            QByteArray session;
            // A refused or unanswered SETUP adds no session and no PLAY.
            if (takeAnswer(connection.control, connection.input, &session, clock, clock.elapsed() + 10000) == 200) {
                connection.sessions.push_back(session);
                plays[c] += "PLAY " + m_url + " RTSP/1.0\r\nCSeq: " + QByteArray::number(++connection.cseq) +
                            "\r\nSession: " + session + "\r\n\r\n";
            }
        }
        ::send(connection.control, plays[c].constData(), size_t(plays[c].size()), MSG_NOSIGNAL);
    }
    // Each PLAY is answered with its session's first packet: read on until
    // all are (interleaved RTP taken as it comes).
    for (Connection &connection : m_connections) {
        for (size_t i = 0; i < connection.sessions.size(); ++i) {
            m_played += takeAnswer(connection.control, connection.input, nullptr, clock, clock.elapsed() + 15000) == 200;
        }
        // No answer is parsed from here on, so leftover bytes can go.
        connection.input.clear();
    }
    // Started last, because the thread walks m_connections without a lock and the list must no
    // longer change. The other media kinds leave the control connection unread from here on.
    if (media == Media::TcpSlow) {
        m_reader = std::thread([this] { slowReading(); });
    }
}

Hoarders::~Hoarders()
{
    // The reader must have ended before the descriptors are closed, or it could read from a number
    // the system has already given to something else.
    m_stop = true;
    if (m_reader.joinable()) {
        m_reader.join();
    }
    for (Connection &connection : m_connections) {
        for (int fd : {connection.control, connection.media[0], connection.media[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
}

void Hoarders::slowReading()
{
    // 1 KiB every half second from each: some 2 KiB/s, far below the stream.
    QElapsedTimer clock;
    clock.start();
    // The turns fall at 0, 500 and 1000 ms on one clock, so a late turn does not shift those after
    // it. The 20 ms sleeps keep the destructor from waiting out a whole half second.
    for (qint64 next = 0; !m_stop; next += 500) {
        while (!m_stop && clock.elapsed() < next) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        char buffer[1024];
        // The reads do not block, so a connection with nothing to read does not hold up the rest.
        for (const Connection &connection : m_connections) {
            if (connection.control >= 0) {
                ::recv(connection.control, buffer, sizeof buffer, MSG_DONTWAIT);
            }
        }
    }
}

// Names just the first session of each connection and reads no answer. The send does not block
// either: on a connection whose send buffer is full the request is lost, though its CSeq has been
// used.
void Hoarders::keepAlive()
{
    for (Connection &connection : m_connections) {
        if (connection.control < 0 || connection.sessions.empty()) {
            continue;
        }
        const QByteArray request = "GET_PARAMETER " + m_url + " RTSP/1.0\r\nCSeq: " +
                                   QByteArray::number(++connection.cseq) + "\r\nSession: " +
                                   connection.sessions.front() + "\r\n\r\n";
        ::send(connection.control, request.constData(), size_t(request.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

namespace au {

QByteArray nal(int type, int payloadBytes, bool fourByteStartCode, char fill)
{
    // The lengths are given explicitly because the zero bytes would otherwise end the string.
    QByteArray unit = fourByteStartCode ? QByteArray("\x00\x00\x00\x01", 4) : QByteArray("\x00\x00\x01", 3);
    // The H.265 unit header has two bytes, with the type in bits 1 to 6 of the first: type 19
    // becomes 0x26 and type 32 becomes 0x40. `payloadBytes` does not count the header or the start
    // code.
    unit += char(type << 1);
    unit += char(0x01);
    unit += QByteArray(payloadBytes, fill);
    return unit;
}

// Builds a key access unit: the VPS, SPS and PPS types, then an IDR slice. Their payloads are mere
// filler, so this suits packetising and not decoding. With four-byte start codes and a slice of
// 1000 the units take 28, 46, 14 and 1006 bytes, 1094 in all.
QByteArray key(int sliceBytes, bool fourByteStartCodes)
{
    return nal(32, 22, fourByteStartCodes) + nal(33, 40, fourByteStartCodes) +
           nal(34, 8, fourByteStartCodes) + nal(19, sliceBytes, fourByteStartCodes, 0x66);
}

// A single slice of type 1, an ordinary non-key picture, with no parameter sets before it; its
// size is `sliceBytes` plus 6.
QByteArray delta(int sliceBytes)
{
    return nal(1, sliceBytes, true, 0x77);
}

} // namespace au

} // namespace rtsptest
