#pragma once
// A running RTSP server for tests: the server in an "I/O loop" thread, each
// client connection moved round-robin to one of two "pool" threads, the
// H.265 packetiser in a thread of its own, as the program places them; and
// a raw RTSP client that speaks request by request over a QTcpSocket.
#include "h265mediasource.h"
#include "peer_datagrams.h"
#include "rtspconnection.h"
#include "rtspserver.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rtsptest {

struct ServerSetup
{
    QString path = QStringLiteral("/live");
    int sessionTimeout = 40000;
    int aliveCheckInterval = 1000;
    int maxSessionsPerConnection = zdrtsp::RTSPServerOptions().maxSessionsPerConnection;
    int maxSessions = zdrtsp::RTSPServerOptions().maxSessions;
    int maxSessionsPerPeer = zdrtsp::RTSPServerOptions().maxSessionsPerPeer;
    int maxConnections = zdrtsp::RTSPServerOptions().maxConnections;
    qint64 maxUnsentBytes = zdrtsp::RTSPServerOptions().maxUnsentBytes;
    qint64 unsentShare = zdrtsp::RTSPServerOptions().unsentShare;
    qint64 sessionGraceMs = zdrtsp::RTSPServerOptions().sessionGraceMs;
    qint64 strandedGraceMs = zdrtsp::RTSPServerOptions().strandedGraceMs;
    qint64 connectionGraceMs = zdrtsp::RTSPServerOptions().connectionGraceMs;
    qint64 playlessGraceMs = zdrtsp::RTSPServerOptions().playlessGraceMs;
    int retryAfterSeconds = zdrtsp::RTSPServerOptions().retryAfterSeconds;
    tcpio::WarningEpisode::Timing warningTiming = zdrtsp::RTSPServerOptions().warningTiming;
    bool withGenerator = true; // the H.265 generator registered under ""
    bool withFactories = true; // media source and transport factories set
    QHostAddress bind = QHostAddress::LocalHost;
    quint16 port = 0;
    // Called in the server thread for each new connection after the pool
    // placement (tests of the accept path).
    std::function<void(zdrtsp::IRTSPSession *)> onNewSession;
};

class ServerFixture
{
public:
    explicit ServerFixture(const ServerSetup &setup = ServerSetup());
    ~ServerFixture();

    // Starts and waits for started(); false on errorOccurred (see error()).
    bool start();
    void stop();
    // Deletes the server as it runs, without stopping it, as its link does
    // when it goes: the connections still standing are deleted in their
    // threads.
    void deleteServer();
    quint16 port() const { return m_port; }
    QString url() const; // rtsp://127.0.0.1:<port><path>
    zdrtsp::QtRTSPServer *server() const { return m_server; }
    RTPH265MediaSourceGenerator *generator() const { return m_generator.get(); }
    // The number of connections the server holds, read in its thread.
    int connectionCount() const;
    int lastErrorCode() const { return m_errorCode; }
    QString lastError() const { return m_error; }

    QThread *ioThread() const { return m_io.get(); }
    QThread *poolThread(int i) const { return m_pool[size_t(i)].get(); }

private:
    ServerSetup m_setup;
    std::unique_ptr<QThread> m_io;
    std::vector<std::unique_ptr<QThread>> m_pool;
    std::unique_ptr<QThread> m_sourceThread;
    std::shared_ptr<RTPH265MediaSourceGenerator> m_generator;
    zdrtsp::QtRTSPServer *m_server = nullptr;
    quint16 m_port = 0;
    int m_errorCode = 0;
    QString m_error;
    int m_next = 0;
};

// Feeds the server's channel from a thread of its own while it lives, as a
// device's stream does: a frame every frameMs, a key frame (with its
// parameter sets) every `group` frames, the timestamps 90 kHz apart.
class Feeder
{
public:
    explicit Feeder(const ServerFixture &fixture, int frameMs = 40, int group = 10, int sliceBytes = 1500);
    ~Feeder();
    Feeder(const Feeder &) = delete;
    Feeder &operator=(const Feeder &) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Reply
{
    int status = 0; // 0: no reply
    QByteArray statusLine;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    QByteArray raw;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    // The Session header's id, without ";timeout=".
    QByteArray session() const { return header("Session").split(';').value(0); }
    // Empty when the header matches `expectation`, "Name: regular
    // expression" (a missing header reads as empty); else what differs.
    std::string headerMismatch(const QByteArray &expectation) const;
};

class RawClient
{
public:
    // Connected to 127.0.0.1:port from `source` (another loopback address
    // stands for another host).
    explicit RawClient(quint16 port, const QHostAddress &source = QHostAddress::LocalHost);

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QTcpSocket &socket() { return m_socket; }

    // Sends the bytes as they are.
    void send(const QByteArray &bytes);
    // Reads one reply (headers and Content-Length body); interleaved "$"
    // frames before it are collected into frames().
    Reply read(int timeoutMs = 5000);
    // A request with CSeq (and Session when given), then its reply.
    Reply request(const QByteArray &method, const QByteArray &url, const QByteArray &headers = QByteArray(),
                  const QByteArray &session = QByteArray());
    // The request alone: its reply is read later (read()). A PLAY while the
    // stream flows is answered with the session's first packet, which the
    // caller may have to feed first.
    void sendRequest(const QByteArray &method, const QByteArray &url,
                     const QByteArray &headers = QByteArray(), const QByteArray &session = QByteArray());
    // Reads interleaved frames until `count` are collected or time runs out.
    bool readFrames(int count, int timeoutMs = 5000);
    // Waits until the server closes the connection.
    bool waitClosed(int timeoutMs);
    // The same, collecting the interleaved frames that came before the end
    // into frames().
    bool readUntilClosed(int timeoutMs);

    // Each "$" frame: channel and packet.
    std::vector<std::pair<int, QByteArray>> frames;

private:
    bool fill(int timeoutMs);
    bool takeFrame();

    QTcpSocket m_socket;
    QByteArray m_buffer;
    int m_cseq = 0;
};

// How long a request below may wait for its answer: a PLAY is answered as
// late as the server's bound for its session's first packet, and a busy
// machine (two cores, sanitizers) adds its own delay to that.
constexpr int AnswerWithinMs = zdrtsp::MediaRTSPConnection::FirstPacketWaitMs + 10000;

// A request and its answer (status 0 when none came within AnswerWithinMs).
Reply ask(RawClient &client, const QByteArray &method, const QByteArray &url,
          const QByteArray &headers = QByteArray(), const QByteArray &session = QByteArray());

// A client's UDP port pair (on 127.0.0.1 unless told): RTP on an even
// port, RTCP on the next. Each reads what came from the server's pair (RTP
// from the server's RTP port, RTCP from the next) once setServer() named
// it: a client reads its server's only, and anything else (another run's
// stream to a port this test holds now) is counted and set aside.
struct UdpPair
{
    kestrow_test::PeerDatagrams rtp;
    kestrow_test::PeerDatagrams rtcp;

    bool bind(const QHostAddress &host = QHostAddress(QHostAddress::LocalHost));
    // "RTP-RTCP", as client_port gives them.
    QByteArray pair() const;
    QByteArray transport() const { return "Transport: RTP/AVP;unicast;client_port=" + pair() + "\r\n"; }
    // The server's RTP port (serverRtpPort() of its SETUP answer).
    void setServer(int serverRtp);
    int strays() const { return rtp.strays() + rtcp.strays(); }
    // For a failure message: " (N datagrams from elsewhere)".
    std::string note() const { return " (" + std::to_string(strays()) + " datagrams from elsewhere)"; }
};

// The server's RTP port in a SETUP answer's Transport
// (server_port=RTP-RTCP), or 0.
int serverRtpPort(const Reply &setup);

// `count` pairs of UDP ports of 127.0.0.1, RTP on the even one, that were
// free a moment ago and that nobody listens on: RTP sent there is answered
// "port unreachable".
std::vector<std::pair<quint16, quint16>> closedPortPairs(int count);

// Clients that play into nothing: `connections` connections from each of
// `hosts` (loopback addresses standing for hosts), each asking for
// `setups` sessions (DESCRIBE, then SETUP and PLAY for each) over UDP to
// ports nobody listens on, or over TCP without ever reading what they are
// sent (their socket takes 4 KiB, then no more). Sessions past the bounds
// are refused; `sessions` counts those made.
struct IntoNothing
{
    std::vector<std::unique_ptr<RawClient>> clients;
    std::vector<std::vector<QByteArray>> sessions; // per client
    int made = 0;

    void play(const ServerFixture &fixture, const std::vector<QHostAddress> &hosts, int connections,
              int setups, bool udp);
    // A keep-alive from every client (GET_PARAMETER naming its first
    // session; the TCP ones do not read the answer). The status of each
    // (0 unread), in order.
    std::vector<int> keepAlive(const ServerFixture &fixture, bool readAnswers);
};

// The addresses of a crowd of `count` hosts: 127.0.0.2 and .3 for two, else
// 127.0.1.1 on (127.0.0.1 is the test's own readers', 127.0.0.9 an
// outsider's).
std::vector<QHostAddress> crowdHosts(int count);

// Clients that take every session they can and use them little, over plain
// sockets: `connections` connections spread in turn over `hosts` (loopback
// addresses standing for hosts), each sending DESCRIBE and `setups` SETUPs
// at once, then a PLAY for each session it got, and nothing more but what
// keepAlive() sends. Their RTP goes:
//   UdpNeverRead  to a UDP port pair the connection binds on its host's
//                 address and never reads (nothing tells the server that
//                 no one reads: a host that ignores the stream, or a
//                 firewall that drops it)
//   UdpClosed     to a UDP port pair nobody listens on (the host answers
//                 "port unreachable")
//   TcpSlow       interleaved, to a client whose receive buffer is 4 KiB
//                 and that reads 1 KiB of it every 0.5 s (a thread of its
//                 own does)
class Hoarders
{
public:
    enum class Media
    {
        UdpNeverRead,
        UdpClosed,
        TcpSlow,
    };

    Hoarders(const ServerFixture &fixture, const std::vector<QHostAddress> &hosts, int connections,
             int setups, Media media);
    ~Hoarders();
    Hoarders(const Hoarders &) = delete;
    Hoarders &operator=(const Hoarders &) = delete;

    // Sessions played (PLAY answered 200).
    int sessions() const { return m_played; }
    // A GET_PARAMETER on every connection naming its first session, the
    // answers left unread.
    void keepAlive();

private:
    struct Connection
    {
        int control = -1;
        int media[2] = {-1, -1}; // UdpNeverRead: the bound pair
        QByteArray input;
        std::vector<QByteArray> sessions;
        int cseq = 0;
    };

    void slowReading();

    QByteArray m_url;
    Media m_media;
    std::vector<Connection> m_connections;
    int m_played = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

// Annex-B access units for the packetiser (bytes that look like H.265 NAL
// units; not decodable pictures).
namespace au {
QByteArray nal(int type, int payloadBytes, bool fourByteStartCode = true, char fill = 0x55);
// VPS, SPS, PPS and an IDR slice of `sliceBytes`.
QByteArray key(int sliceBytes = 3000, bool fourByteStartCodes = true);
// A trailing picture slice.
QByteArray delta(int sliceBytes = 1500);
} // namespace au

} // namespace rtsptest
