#pragma once
// What the video TCP link's tests share: frames as the H.265 framer
// publishes them, the server-wide chain that makes TS of them, TS packet
// fields, and a running link with clients on loopback.
#include "ChainDataStreamInterceptor.h"
#include "MPEGTSConverter.h"
#include "TCPLink.h"
#include "TCPServer.h"
#include "VideoTcpLinkConfiguration.h"
#include "stretched_wait.h"
#include "tcp_server_port.h"
#include "transmissibleavframe.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace videotcp {

constexpr int WaitMs = 10000;
constexpr int TsPacket = 188;

// A frame as the H.265 framer publishes it: the 15-byte header, then the
// access unit.
inline QByteArray framePacket(quint32 timestamp, bool key, const QByteArray &accessUnit)
{
    TransmissibleAVFrame frame;
    frame.setKeyFrame(key);
    frame.setTimestamp(timestamp);
    return frame.toPacket([&](QByteArray &packet) {
        packet.append(accessUnit);
        return qint64(accessUnit.size());
    });
}

// The same with a made-up access unit: start code, a NAL header of the
// type, filler bytes.
inline QByteArray framePacket(quint32 timestamp, bool key, int size = 3000)
{
    QByteArray unit("\x00\x00\x00\x01", 4);
    unit.append(char(key ? 19 << 1 : 1 << 1)); // IDR_W_RADL or TRAIL_R
    unit.append(char(1));
    unit.append(QByteArray(size - 6, char(0x5A)));
    return framePacket(timestamp, key, unit);
}

inline int pidOf(const QByteArray &packet)
{
    return ((uchar(packet.at(1)) & 0x1F) << 8) | uchar(packet.at(2));
}

inline bool payloadStarts(const QByteArray &packet)
{
    return (uchar(packet.at(1)) & 0x40) != 0;
}

// The PTS of a TS packet that starts a PES; -1 when it starts none.
inline qint64 ptsOf(const QByteArray &packet)
{
    if (!payloadStarts(packet)) {
        return -1;
    }
    int pos = 4;
    if (uchar(packet.at(3)) & 0x20) {
        pos += 1 + uchar(packet.at(4));
    }
    const uchar *p = reinterpret_cast<const uchar *>(packet.constData()) + pos;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1 || (p[3] & 0xF0) != 0xE0 || !(p[7] & 0x80)) {
        return -1;
    }
    const uchar *t = p + 9;
    return (qint64(t[0] & 0x0E) << 29) | (qint64(t[1]) << 22) | (qint64(t[2] & 0xFE) << 14) |
           (qint64(t[3]) << 7) | (t[4] >> 1);
}

// The PES time stamps of the frames in a client's bytes, in order.
inline QList<qint64> frameTimes(const QByteArray &ts)
{
    QList<qint64> times;
    for (int at = 0; at + TsPacket <= ts.size(); at += TsPacket) {
        const qint64 pts = ptsOf(ts.mid(at, TsPacket));
        if (pts >= 0) {
            times.append(pts);
        }
    }
    return times;
}

// The server-wide chain as a server runs it, on this thread: the H.265
// encoder's, or with another stream type the same for that codec.
struct Chain
{
    explicit Chain(int streamType = 0x24)
        : muxer(streamType == 0x24 ? std::make_unique<H265MPEGTSConverter>()
                                   : std::make_unique<MPEGTSConverter>(streamType))
    {
    }

    TransmissibleFrameConverter converter;
    std::unique_ptr<MPEGTSConverter> muxer;
    ChainDataStreamInterceptor chain{{&converter, muxer.get()}};
    QList<QVariant> out;

    bool write(const QVariant &message,
               int flags = DataStreamInterceptionMethod::Broadcast | DataStreamInterceptionMethod::Write)
    {
        auto method = std::make_shared<DefaultDataStreamInterceptionMethod>(
            nullptr, message, flags,
            [this](std::shared_ptr<DataStreamInterceptionMethod> m) { out.append(m->message()); });
        return chain.intercept(method);
    }
};

// The TS packets of what the chain passed on, each checked for its size
// and sync byte.
inline QList<QByteArray> tsPackets(const QList<QVariant> &out)
{
    QList<QByteArray> packets;
    for (const QVariant &m : out) {
        EXPECT_EQ(m.userType(), int(QMetaType::QByteArray));
        const QByteArray bytes = m.toByteArray();
        EXPECT_EQ(bytes.size() % TsPacket, 0);
        for (int at = 0; at + TsPacket <= bytes.size(); at += TsPacket) {
            packets.append(bytes.mid(at, TsPacket));
            EXPECT_EQ(uchar(bytes.at(at)), 0x47) << "packet at " << at;
        }
    }
    return packets;
}

// A TCP link whose clients may hold fewer unread bytes than the program's.
class BacklogLink : public TCPLink
{
public:
    BacklogLink(SharedLinkConfigurationPointer configuration, qint64 maxPendingWriteBytes)
        : TCPLink(configuration), m_maxPendingWriteBytes(maxPendingWriteBytes)
    {
    }

protected:
    void setupServer(TCPServer *, TCPServerConfiguration *configuration) override
    {
        if (m_maxPendingWriteBytes > 0) {
            configuration->setMaxPendingWriteBytes(m_maxPendingWriteBytes);
        }
    }

private:
    const qint64 m_maxPendingWriteBytes;
};

// A running video TCP link of an encoder, as the relay manager runs it (a
// copy of the edited configuration), listening on a free loopback port.
struct VideoLink
{
    SharedLinkConfigurationPointer configuration;
    std::unique_ptr<TCPLink> link;

    // maxPendingWriteBytes: a client's backlog; 0 keeps the program's.
    explicit VideoLink(int encoder, qint64 maxPendingWriteBytes = 0)
    {
        VideoTcpLinkConfiguration original;
        original.setCurrentEncoderIndex(encoder);
        configuration = LinkConfiguration::share(new VideoTcpLinkConfiguration(original));
        link = std::make_unique<BacklogLink>(configuration, maxPendingWriteBytes);
    }
    quint16 port() const { return relaytest::listeningPort(link->server()); }
    void start()
    {
        QSignalSpy connected(link.get(), &LinkInterface::connected);
        ASSERT_TRUE(link->requestConnect());
        ASSERT_TRUE(connected.count() == 1 || connected.wait(WaitMs));
    }
    // Until the server knows `count` clients: broadcasts reach those.
    bool waitForClients(int count)
    {
        return kestrow_test::waitFor([&] { return link->connectionInformations().size() >= count; }, WaitMs);
    }
    std::unique_ptr<QTcpSocket> client()
    {
        const int before = link->connectionInformations().size();
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port());
        EXPECT_TRUE(socket->waitForConnected(WaitMs));
        EXPECT_TRUE(waitForClients(before + 1));
        return socket;
    }
    void stop()
    {
        QSignalSpy disconnected(link.get(), &LinkInterface::disconnected);
        link->requestDisconnect();
        ASSERT_TRUE(disconnected.count() == 1 || disconnected.wait(WaitMs));
    }
};

// What a client has received until a frame with that PTS is among it.
inline QByteArray readUntilFrame(QTcpSocket &socket, qint64 pts)
{
    QByteArray got;
    (void)kestrow_test::waitFor(
        [&] {
            got += socket.readAll();
            return frameTimes(got).contains(pts);
        },
        WaitMs);
    return got;
}

} // namespace videotcp
