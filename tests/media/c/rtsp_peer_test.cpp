// Independent judges of the RTSP server message machine: libcurl's RTSP
// client (a separate process) drives a loopback server built on the machine
// through OPTIONS, DESCRIBE, SETUP, PLAY and TEARDOWN, and tshark's RTSP
// dissector reads two captures of the exchange: one taken on lo by dumpcap
// (judged where capturing is permitted and the capture provably holds the
// whole exchange), and the exchanged bytes written into a pcap file here.
#include "rtspsrv.h"
#include "stretched_wait.h"

#include "live_capture.h"
#include "qt_printers.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtEndian>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <vector>

namespace {

// The last control attribute has to agree with the "/track1" suffix that the SETUP handler accepts
// and the client appends. The size without the terminating null is also the Content-Length
// expected from tshark.
const char kSdp[] = "v=0\r\n"
                    "o=- 0 0 IN IP4 127.0.0.1\r\n"
                    "s=live\r\n"
                    "c=IN IP4 0.0.0.0\r\n"
                    "t=0 0\r\n"
                    "a=control:*\r\n"
                    "m=video 0 RTP/AVP 96\r\n"
                    "a=rtpmap:96 H265/90000\r\n"
                    "a=control:track1\r\n";

// One piece of the exchange, for the self-written capture.
struct Segment
{
    // Selects the ports and the sequence counter that writePcap uses for these bytes.
    bool fromClient;
    QByteArray bytes;
};

// State of one accepted client. Its address is handed to the RTSP machine and comes back as the
// param of the callbacks, so the object must not move while the machine lives; that is why the
// server holds it through a unique_ptr.
struct Connection
{
    QTcpSocket *socket = nullptr;
    rtspsrv *rtsp = nullptr;
    // Copied at accept time because QTcpSocket reports peer port 0 once it is disconnected, and
    // writePcap runs after the client has gone.
    quint16 clientPort = 0;
    std::vector<Segment> segments;
    // Filled by the handlers below, so OPTIONS, which has no handler, does not appear.
    std::vector<std::string> methods;
};

// Send callback of the machine. It records the reply in the same list as the requests, which keeps
// the written capture in the order of the exchange.
int sendToClient(void *param, const void *data, size_t bytes)
{
    auto *c = static_cast<Connection *>(param);
    QByteArray out(static_cast<const char *>(data), int(bytes));
    c->segments.push_back({false, out});
    return int(c->socket->write(out));
}

Connection *conn(void *param)
{
    return static_cast<Connection *>(param);
}

// The application side: a single H.265 stream at track1.
rtspsrv_handler serverHandler()
{
    rtspsrv_handler h{};
    h.send = sendToClient;
    h.describe = [](void *p, rtspsrv *r, const char *) {
        conn(p)->methods.push_back("DESCRIBE");
        return rtspsrv_reply_describe(r, 200, kSdp);
    };
    h.setup = [](void *p, rtspsrv *r, const char *uri, const char *, const rtspsrv_transport t[], size_t n) {
        conn(p)->methods.push_back("SETUP");
        // The count is tested first so that t[0] is not read from an empty list. Only the first
        // offered transport is considered; anything but RTP over UDP for track1 gets 461.
        if (n < 1 || t[0].transport != RTSP_TRANSPORT_RTP_UDP || !QByteArray(uri).endsWith("/track1"))
            return rtspsrv_reply_status(r, 461);
        char transport[128];
        // The client's ports are echoed and fixed server ports added: 5000 and 5001 become
        // "client_port=5000-5001;server_port=6000-6001", the text looked for in the tshark output
        // at the end.
        snprintf(transport, sizeof(transport), "RTP/AVP;unicast;client_port=%u-%u;server_port=6000-6001",
                 t[0].u1.rtp.client_port1, t[0].u1.rtp.client_port2);
        return rtspsrv_reply_setup(r, 200, "12345678", transport);
    };
    h.play = [](void *p, rtspsrv *r, const char *, const char *session, const int64_t *start,
                const double *) {
        conn(p)->methods.push_back("PLAY");
        // Passes only if the client repeats the session id that the SETUP reply gave it.
        if (QByteArray(session) != "12345678")
            return rtspsrv_reply_status(r, 454);
        // A null start means there is no start position to echo, and the reply then says 0.
        int64_t from = start ? *start : 0;
        return rtspsrv_reply_play(r, 200, &from, nullptr, "url=track1;seq=1;rtptime=0");
    };
    h.teardown = [](void *p, rtspsrv *r, const char *, const char *) {
        conn(p)->methods.push_back("TEARDOWN");
        return rtspsrv_reply_status(r, 200);
    };
    return h; // OPTIONS is answered by the machine itself
}

// Loopback server that lives on the test's own thread. Accepting and receiving are driven by Qt
// signals, so it makes progress only while that thread runs an event loop, as waitFinished does.
class RtspServer : public QObject
{
public:
    RtspServer()
    {
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] { accept(); });
    }
    ~RtspServer() override
    {
        // The machines hold pointers to the Connection objects, so they are destroyed here, before
        // the vector member releases those objects.
        for (auto &c : connections)
            rtspsrv_destroy(c->rtsp);
    }

    QTcpServer server;
    std::vector<std::unique_ptr<Connection>> connections;
    int inputErrors = 0;

private:
    void accept()
    {
        while (QTcpSocket *s = server.nextPendingConnection()) {
            auto c = std::make_unique<Connection>();
            c->socket = s;
            c->clientPort = s->peerPort();
            rtspsrv_handler h = serverHandler();
            c->rtsp = rtspsrv_create(s->peerAddress().toString().toLatin1().constData(), s->peerPort(), &h,
                                     c.get(), c.get());
            // The plain pointer is taken before the move, which leaves c null; the lambda needs an
            // address that stays valid as the vector grows.
            Connection *raw = c.get();
            connections.push_back(std::move(c));
            QObject::connect(s, &QTcpSocket::readyRead, this, [this, raw] { receive(raw); });
        }
    }

    void receive(Connection *c)
    {
        QByteArray data = c->socket->readAll();
        // Recorded before parsing, because rtspsrv_input may call sendToClient straight away and
        // the request must stand ahead of its reply in the list.
        c->segments.push_back({true, data});
        size_t pos = 0;
        while (pos < size_t(data.size())) {
            // On the way in, left is the number of bytes offered; on return it is read as the
            // number not consumed. With 300 bytes and left coming back as 100, pos becomes 200 and
            // the next round offers the last 100.
            size_t left = size_t(data.size()) - pos;
            int r = rtspsrv_input(c->rtsp, data.constData() + pos, &left);
            if (r < 0) {
                inputErrors++;
                c->socket->close();
                return;
            }
            pos = size_t(data.size()) - left;
            // Results 1 and 2 end the loop even if bytes remain; after another non-negative result
            // the remainder is offered again.
            if (r == 1 || r == 2)
                break;
        }
    }
};

// Waits for a process to finish while the event loop serves the sockets.
bool waitFinished(QProcess &p, int ms)
{
    // A process that has already ended will not emit finished again, so waiting for the signal
    // would use up the whole timeout.
    if (p.state() == QProcess::NotRunning)
        return true;
    QSignalSpy spy(&p, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    // QSignalSpy::wait runs an event loop, which lets RtspServer answer the client meanwhile. A
    // blocking QProcess wait on this thread would leave the client without replies.
    return spy.wait(ms) || p.state() == QProcess::NotRunning;
}

// A pcap file (raw IPv4) of the exchange: handshake, then each segment.
void writePcap(const QString &file, quint16 serverPort, const std::vector<std::unique_ptr<Connection>> &conns)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QDataStream out(&f);
    // QDataStream writes big-endian by default; the byte order chosen here is what a reader
    // detects from the magic number that follows. Link type 101 means packets start directly with
    // the IP header.
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint32(0xa1b2c3d4) << quint16(2) << quint16(4) << qint32(0) << quint32(0) << quint32(65535)
        << quint32(101);
    quint32 clock = 0;
    // Writes one record: 20 bytes of IPv4 header, 20 of TCP header, then the data. Fields that are
    // not set stay zero, the TCP checksum among them.
    auto packet = [&](quint16 sport, quint16 dport, quint32 seq, quint32 ack, quint8 flags,
                      const QByteArray &data) {
        uchar h[40] = {};
        h[0] = 0x45;
        qToBigEndian<quint16>(quint16(40 + data.size()), h + 2);
        h[8] = 64;
        h[9] = 6;
        const uchar lo[4] = {127, 0, 0, 1};
        memcpy(h + 12, lo, 4);
        memcpy(h + 16, lo, 4);
        // IPv4 header checksum: the 16-bit words are summed while the checksum field is still
        // zero, carries are folded back in, and the complement is stored. Without data the sum is
        // 0x18330, which folds to 0x8331 and gives 0x7cce.
        quint32 sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += quint32(h[i] << 8 | h[i + 1]);
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        qToBigEndian<quint16>(quint16(~sum), h + 10);
        qToBigEndian<quint16>(sport, h + 20);
        qToBigEndian<quint16>(dport, h + 22);
        qToBigEndian<quint32>(seq, h + 24);
        qToBigEndian<quint32>(ack, h + 28);
        h[32] = 0x50;
        h[33] = flags;
        qToBigEndian<quint16>(65535, h + 34);
        QByteArray p = QByteArray(reinterpret_cast<const char *>(h), sizeof(h)) + data;
        // Packets are spaced one millisecond apart, so the twelfth is stamped 1700000000 s and
        // 12000 µs.
        clock++;
        out << quint32(1700000000 + clock / 1000) << quint32((clock % 1000) * 1000) << quint32(p.size())
            << quint32(p.size());
        out.writeRawData(p.constData(), p.size());
    };
    for (const auto &c : conns) {
        // Arbitrary but distinct starting sequence numbers. A SYN uses up one number, so after the
        // handshake client data begins at 1001 and server data at 5001.
        quint32 cseq = 1000, sseq = 5000;
        const quint16 cp = c->clientPort;
        packet(cp, serverPort, cseq, 0, 0x02, {});
        packet(serverPort, cp, sseq, cseq + 1, 0x12, {});
        cseq++;
        sseq++;
        packet(cp, serverPort, cseq, sseq, 0x10, {});
        for (const Segment &s : c->segments) {
            // Splitting keeps the packets at an ordinary size and the 16-bit IP length in range;
            // 3000 bytes go out as 1400, 1400 and 200.
            for (int off = 0; off < s.bytes.size(); off += 1400) {
                QByteArray piece = s.bytes.mid(off, 1400);
                if (s.fromClient) {
                    packet(cp, serverPort, cseq, sseq, 0x18, piece);
                    // Only the sending side's counter moves. The other side's next packet carries
                    // it as its acknowledgement, so the stream has no gaps for tshark to report.
                    cseq += quint32(piece.size());
                } else {
                    packet(serverPort, cp, sseq, cseq, 0x18, piece);
                    sseq += quint32(piece.size());
                }
            }
        }
    }
}

// Runs a tool to its end and returns its stdout. The checks are EXPECTs because a fatal gtest
// assertion cannot be used in a function that returns a value.
QByteArray run(const QString &exe, const QStringList &args)
{
    QProcess p;
    p.start(exe, args);
    EXPECT_TRUE(p.waitForStarted(10000)) << exe.toStdString();
    EXPECT_TRUE(kestrow_test::waitForFinished(p, 60000)) << exe.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << exe.toStdString() << " " << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

TEST(RtspPeer, CurlSessionReadByTshark)
{
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty())
        GTEST_SKIP() << "tshark is not installed";

    // QSignalSpy stores the arguments of finished as variants, which requires this enum type to be
    // registered.
    qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
    RtspServer srv;
    // Port 0 lets the system pick a free port; the number then goes into the capture filter, the
    // client's URL and the tshark options.
    ASSERT_TRUE(srv.server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = srv.server.serverPort();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    kestrow_test::LiveCapture live;
    const QString liveCapture = dir.filePath(QStringLiteral("live.pcapng"));
    // Started before the client so that the TCP handshake can be captured too. A failed start does
    // not fail the test; it only leaves the written capture as the one judged.
    bool capturing = live.start(liveCapture, QStringLiteral("tcp port %1").arg(port));

    QProcess client;
    // The client's stdout is compared literally, so its error messages must stay out of it.
    client.setProcessChannelMode(QProcess::SeparateChannels);
    client.start(QStringLiteral(RTSP_CURL_CLIENT), {QStringLiteral("rtsp://127.0.0.1:%1/live").arg(port)});
    ASSERT_TRUE(client.waitForStarted(10000));
    ASSERT_TRUE(waitFinished(client, 30000)) << "client did not finish";
    const QByteArray clientOut = client.readAllStandardOutput();
    EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    EXPECT_TRUE(
        clientOut.startsWith("OPTIONS 200\nDESCRIBE 200\nSETUP 200\nPLAY 200\nTEARDOWN 200\n--- sdp\n"))
        << clientOut.toStdString();
    EXPECT_TRUE(clientOut.endsWith(kSdp)) << "the client received the SDP whole";
    EXPECT_EQ(srv.inputErrors, 0);
    ASSERT_EQ(srv.connections.size(), 1u) << "libcurl keeps one connection";
    EXPECT_EQ(srv.connections[0]->methods,
              (std::vector<std::string>{"DESCRIBE", "SETUP", "PLAY", "TEARDOWN"}));

    // The live capture is judged only when it holds the whole exchange; the
    // written one always.
    std::vector<QString> captures;
    // The short circuit means finish is called only for a capture that did start.
    capturing = capturing && live.finish(tshark);
    if (capturing) {
        captures.push_back(liveCapture);
    } else {
        const QString why =
            QStringLiteral("live capture on lo not judged (%1); judging the written capture only")
                .arg(live.reason());
        std::cout << why.toStdString() << std::endl;
        ::testing::Test::RecordProperty("skipped", why.toStdString());
    }
    captures.push_back(dir.filePath(QStringLiteral("written.pcap")));
    writePcap(captures.back(), port, srv.connections);

    // The port is picked at run time, so tshark has to be told to dissect it as RTSP.
    const QString decodeAs = QStringLiteral("tcp.port==%1,rtsp").arg(port);
    for (const QString &capture : captures) {
        SCOPED_TRACE(capture.toStdString());
        const QByteArray fields =
            run(tshark, {QStringLiteral("-r"), capture, QStringLiteral("-d"), decodeAs, QStringLiteral("-Y"),
                         QStringLiteral("rtsp"), QStringLiteral("-T"), QStringLiteral("fields"),
                         QStringLiteral("-e"), QStringLiteral("rtsp.method"), QStringLiteral("-e"),
                         QStringLiteral("rtsp.status"), QStringLiteral("-e"), QStringLiteral("rtsp.session"),
                         QStringLiteral("-e"), QStringLiteral("rtsp.content-length")});
        // One line per message with four tab-separated columns: method, status, session, content
        // length. Requests fill the first and replies the second. A session shows from the SETUP
        // reply on; the handler supplies only "12345678", and the timeout is added by the machine.
        EXPECT_EQ(fields, QByteArray("OPTIONS\t\t\t\n"
                                     "\t200\t\t0\n"
                                     "DESCRIBE\t\t\t\n"
                                     "\t200\t\t") +
                              QByteArray::number(int(sizeof(kSdp) - 1)) +
                              "\n"
                              "SETUP\t\t\t\n"
                              "\t200\t12345678;timeout=60\t0\n"
                              "PLAY\t\t12345678\t\n"
                              "\t200\t12345678;timeout=60\t0\n"
                              "TEARDOWN\t\t12345678\t\n"
                              "\t200\t12345678;timeout=60\t0\n");

        // Only the RTSP connection: the capture's probes are no part of it.
        const QByteArray verbose =
            run(tshark, {QStringLiteral("-r"), capture, QStringLiteral("-d"), decodeAs, QStringLiteral("-Y"),
                         QStringLiteral("tcp.port==%1").arg(port), QStringLiteral("-V")});
        EXPECT_FALSE(verbose.contains("Malformed")) << verbose.toStdString();
        EXPECT_FALSE(verbose.contains("[Expert Info (Error")) << verbose.toStdString();
        // One 200 reply for each of the five requests. The doubled backslashes match the escape
        // text that tshark prints for the line end.
        EXPECT_EQ(verbose.count("Response: RTSP/1.0 200 OK\\r\\n"), 5);
        EXPECT_TRUE(verbose.contains("Session Description Protocol")) << "the DESCRIBE body is read as SDP";
        EXPECT_TRUE(
            verbose.contains("Transport: RTP/AVP;unicast;client_port=5000-5001;server_port=6000-6001"));
        EXPECT_TRUE(verbose.contains("RTP-Info: url=track1;seq=1;rtptime=0"));
        // This list comes from the machine's own OPTIONS reply, not from a handler in this test,
        // so a change to its supported methods shows up here.
        EXPECT_TRUE(
            verbose.contains("Public: DESCRIBE,SETUP,TEARDOWN,PLAY,PAUSE,ANNOUNCE,RECORD,GET_PARAMETER,"
                             "SET_PARAMETER"));
    }
}

} // namespace
