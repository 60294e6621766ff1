// The program's RTSP server as bench_relays_rtsp_peer runs it beside
// GStreamer's: an RTSP link on 127.0.0.1 (path "/live", served as
// "//live"), in the program's threads (the I/O loop, the pool of one
// thread per hardware thread), fed with frames as the relay writes them
// into the link. Its own process, so that its system calls and CPU are
// counted alone.
//
// Frames come on standard input as records of
//
//   index (u32 little-endian) | size (u32 little-endian) | key flag (u8) | access unit
//
// each written into the link when it arrives with the RTP timestamp
// index * 3600 (25 frames per second). Prints "port <n>" once listening;
// ends when its input ends.
//
//   bench_relays_rtsp_serve [port]
#include "EventLoopThreadPool.h"
#include "LinkInterface.h"
#include "RTSPServer.h"
#include "RTSPServerConfiguration.h"
#include "RtspLinkTypes.h"
#include "rtspserver.h"
#include "transmissibleavframe.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QtEndian>

#include <cstdio>
#include <unistd.h>

namespace {

constexpr quint32 FrameTicks = 90000 / 25;
constexpr int RecordHeader = 9;

QByteArray videoPacket(const char *unit, int size, quint32 timestamp, bool key)
{
    TransmissibleAVFrame frame;
    frame.setKeyFrame(key);
    frame.setTimestamp(timestamp);
    return frame.toPacket([unit, size](QByteArray &packet) {
        packet.append(unit, size);
        return qint64(size);
    });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    registerRtspLinkTypes();
    auto *configuration = new RTSPServerConfiguration;
    configuration->setRemoteHost(QStringLiteral("127.0.0.1"));
    configuration->setLocalPort(argc > 1 ? quint16(QByteArray(argv[1]).toUInt()) : 0);
    QPointer<RTSPServer> link = new RTSPServer(LinkConfiguration::share(configuration));

    QObject::connect(link, &LinkInterface::connected, &app, [link] {
        quint16 port = 0;
        QMetaObject::invokeMethod(
            link,
            [link, &port] {
                if (auto *server = qobject_cast<zdrtsp::QtRTSPServer *>(link->server())) {
                    port = server->serverPort();
                }
            },
            Qt::BlockingQueuedConnection);
        std::printf("port %u\n", unsigned(port));
        std::fflush(stdout);
    });
    QObject::connect(link, &LinkInterface::errorOccurred, &app,
                     [&app](QAbstractSocket::SocketError, const QString &text) {
                         std::fprintf(stderr, "cannot listen: %s\n", qPrintable(text));
                         app.exit(1);
                     });

    QByteArray input;
    QSocketNotifier reading(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&reading, &QSocketNotifier::activated, &app, [&] {
        char chunk[65536];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            reading.setEnabled(false);
            QObject::connect(link, &LinkInterface::disconnected, &app, &QCoreApplication::quit);
            link->requestDisconnect();
            return;
        }
        input.append(chunk, int(n));
        int at = 0;
        while (input.size() - at >= RecordHeader) {
            const uchar *p = reinterpret_cast<const uchar *>(input.constData()) + at;
            const quint32 index = qFromLittleEndian<quint32>(p);
            const int size = int(qFromLittleEndian<quint32>(p + 4));
            if (input.size() - at - RecordHeader < size) {
                break;
            }
            link->writeByteArray(
                videoPacket(input.constData() + at + RecordHeader, size, index * FrameTicks, p[8] != 0));
            at += RecordHeader + size;
        }
        input.remove(0, at);
    });

    link->requestConnect();
    const int code = app.exec();
    if (link) {
        link->deleteLater();
    }
    return code;
}
