// The video TCP link: its configuration (encoder index and name, the store
// key, copies), the converters that make MPEG-TS of H.265 frames (packet
// layout, what they drop, time stamps across the 32-bit wrap), and running
// links against clients on loopback (what a client receives for each
// encoder).
#include "ChainDataStreamInterceptor.h"
#include "LinkTypes.h"
#include "MPEGTSConverter.h"
#include "TCPLink.h"
#include "TCPServer.h"
#include "VideoConfigurationHook.h"
#include "VideoTcpLinkConfiguration.h"
#include "VideoTcpLinkTypes.h"
#include "brokermessage.h"
#include "qt_wait.h"
#include "transmissibleavframe.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int WaitMs = 10000;
constexpr int TsPacket = 188;

// ---------------------------------------------------------------- frames and TS

// A frame as the H.265 framer publishes it: the 15-byte header, then an
// access unit (start code, a NAL header of the type, filler bytes).
QByteArray framePacket(quint32 timestamp, bool key, int size = 3000)
{
    TransmissibleAVFrame frame;
    frame.setKeyFrame(key);
    frame.setTimestamp(timestamp);
    return frame.toPacket([&](QByteArray &packet) {
        const int start = packet.size();
        packet.append("\x00\x00\x00\x01", 4);
        packet.append(char(key ? 19 << 1 : 1 << 1)); // IDR_W_RADL or TRAIL_R
        packet.append(char(1));
        packet.append(QByteArray(size - 6, char(0x5A)));
        return qint64(packet.size() - start);
    });
}

int pidOf(const QByteArray &packet)
{
    return ((uchar(packet.at(1)) & 0x1F) << 8) | uchar(packet.at(2));
}

bool payloadStarts(const QByteArray &packet)
{
    return (uchar(packet.at(1)) & 0x40) != 0;
}

// The PTS of a TS packet that starts a PES; -1 when it starts none.
qint64 ptsOf(const QByteArray &packet)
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

// ---------------------------------------------------------------- configuration

TEST(VideoTcpLinkConfiguration, EncoderIndexAndName)
{
    VideoTcpLinkConfiguration c;
    EXPECT_EQ(c.type(), LinkConfiguration::TypeTCPVideo);
    EXPECT_EQ(VideoTcpLinkConfiguration::supportedEncoderList(),
              QStringList({"H265-MPEG-TS", "H264-MPEG-TS"}));
    EXPECT_EQ(c.currentEncoderIndex(), 0);
    EXPECT_EQ(c.encoderName(), "H265-MPEG-TS");
    EXPECT_EQ(c.hook(), VideoConfigurationHook::instance("H265-MPEG-TS"));

    QList<QString> order;
    QObject::connect(&c, &VideoTcpLinkConfiguration::currentEncoderIndexChanged,
                     [&](int i) { order.append(QString::number(i)); });
    QObject::connect(&c, &VideoTcpLinkConfiguration::encoderNameChanged, [&](QString n) { order.append(n); });
    for (int ignored : {-1, 2, 0}) {
        c.setCurrentEncoderIndex(ignored);
    }
    EXPECT_TRUE(order.isEmpty()) << "out of range or unchanged: nothing";
    c.setCurrentEncoderIndex(1);
    EXPECT_EQ(order, QList<QString>({"1", "H264-MPEG-TS"}));
    EXPECT_EQ(c.encoderName(), "H264-MPEG-TS");
    EXPECT_EQ(c.hook(), VideoConfigurationHook::instance("H264-MPEG-TS"));
    EXPECT_EQ(c.setProperty("currentEncoderIndex", 0), true);
    EXPECT_EQ(c.encoderName(), "H265-MPEG-TS");

    EXPECT_EQ(VideoConfigurationHook::instance("h265-mpeg-ts"), nullptr);
    EXPECT_EQ(VideoConfigurationHook::instance("H264-MPEG-TS")->encoderName(), "H264-MPEG-TS");
}

TEST(VideoTcpLinkConfiguration, StoreKeys)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("store.ini"), QSettings::IniFormat);
    const struct
    {
        const char *encoder; // null: no key
        int index;
    } rows[] = {
        {"H264-MPEG-TS", 1}, {"H265-MPEG-TS", 0}, {"h264-mpeg-ts", 0}, {"MJPEG", 0}, {nullptr, 0},
    };
    int n = 0;
    for (const auto &row : rows) {
        const QString group = QStringLiteral("g%1").arg(n++);
        settings.setValue(group + "/host", "0.0.0.0");
        settings.setValue(group + "/port", 5600);
        if (row.encoder) {
            settings.setValue(group + "/encoder", row.encoder);
        }
        VideoTcpLinkConfiguration c;
        c.setCurrentEncoderIndex(1 - row.index); // so that the load must change it
        ASSERT_TRUE(c.load(&settings, group)) << group.toStdString();
        EXPECT_EQ(c.currentEncoderIndex(), row.index) << (row.encoder ? row.encoder : "(none)");
        EXPECT_EQ(c.remoteHost(), "0.0.0.0");
        EXPECT_EQ(c.localPort(), 5600);
        EXPECT_TRUE(settings.group().isEmpty()) << "the group is left";
    }

    VideoTcpLinkConfiguration saved;
    saved.setLocalPort(5601);
    saved.setCurrentEncoderIndex(1);
    ASSERT_TRUE(saved.save(&settings, "out"));
    EXPECT_EQ(settings.value("out/encoder").toString(), "H264-MPEG-TS");
    EXPECT_EQ(settings.value("out/port").toInt(), 5601);
    VideoTcpLinkConfiguration loaded;
    ASSERT_TRUE(loaded.load(&settings, "out"));
    EXPECT_EQ(loaded.encoderName(), "H264-MPEG-TS");

    // Host and port are required; the encoder is not.
    settings.setValue("broken/encoder", "H264-MPEG-TS");
    VideoTcpLinkConfiguration broken;
    EXPECT_FALSE(broken.load(&settings, "broken"));
}

TEST(VideoTcpLinkConfiguration, CopiesAndTheLinkTypeTable)
{
    registerVideoTcpLinkTypes();
    std::unique_ptr<LinkConfiguration> made(
        LinkConfiguration::createLinkConfiguration(LinkConfiguration::TypeTCPVideo));
    auto *video = qobject_cast<VideoTcpLinkConfiguration *>(made.get());
    ASSERT_TRUE(video);
    video->setCurrentEncoderIndex(1);
    video->setLocalPort(5602);
    std::unique_ptr<LinkConfiguration> clone(LinkConfiguration::cloneLinkConfiguration(video));
    auto *copy = qobject_cast<VideoTcpLinkConfiguration *>(clone.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->type(), LinkConfiguration::TypeTCPVideo);
    EXPECT_EQ(copy->encoderName(), "H264-MPEG-TS");
    EXPECT_EQ(copy->localPort(), 5602);
    EXPECT_TRUE(bool(copy->serverInterceptorFactory())) << "the copy carries the encoder's factory";

    VideoTcpLinkConfiguration other;
    other.setLocalPort(5602);
    EXPECT_TRUE(other.equal(copy)) << "the encoder is no part of the endpoint";
    other.copyFrom(copy);
    EXPECT_EQ(other.encoderName(), "H264-MPEG-TS");

    const SharedLinkConfigurationPointer shared = LinkConfiguration::share(clone.release());
    std::unique_ptr<LinkInterface> link(LinkInterface::createConnectedLink(shared));
    EXPECT_TRUE(qobject_cast<TCPLink *>(link.get()));
}

// ---------------------------------------------------------------- converters

// The server-wide chain as a server runs it, on this thread.
struct Chain
{
    TransmissibleFrameConverter converter;
    H265MPEGTSConverter muxer;
    ChainDataStreamInterceptor chain{{&converter, &muxer}};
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
QList<QByteArray> tsPackets(const QList<QVariant> &out)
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

TEST(MPEGTSConverter, AFrameContinuesAsItsTsPackets)
{
    Chain c;
    ASSERT_GT(c.muxer.streamPid(), 0);
    EXPECT_EQ(c.muxer.streamType(), 0x24);
    ASSERT_TRUE(c.write(framePacket(90000, true, 5000)));
    ASSERT_EQ(c.out.size(), 1) << "one message for the frame";
    const QList<QByteArray> packets = tsPackets(c.out);
    ASSERT_GE(packets.size(), 3 + 5000 / TsPacket);
    QList<int> pids;
    for (const QByteArray &p : packets) {
        pids.append(pidOf(p));
    }
    // Tables first, then the frame on the stream's PID.
    EXPECT_EQ(pids.at(0), 0);
    EXPECT_EQ(pids.at(1), 0x100);
    EXPECT_EQ(pids.at(2), c.muxer.streamPid());
    EXPECT_EQ(pids.count(c.muxer.streamPid()), packets.size() - 2);
    EXPECT_EQ(ptsOf(packets.at(2)), 90000);
}

TEST(MPEGTSConverter, WhatTheChainDropsAndWhatItPassesOn)
{
    QByteArray unmagic = framePacket(0, true);
    unmagic[0] = 0;
    const QByteArray truncated = framePacket(0, true).left(2000); // the header says more
    const struct
    {
        const char *what;
        QVariant message;
        int flags;
        bool result;
        int out; // -1: the message itself, unchanged
    } rows[] = {
        {"shorter than a header", QByteArray(10, char(0xFE)), 0, true, 0},
        {"no FE FE", unmagic, 0, true, 0},
        {"shorter than its length", truncated, 0, true, 0},
        {"no bytes at all", QVariant::fromValue(QStringList{"x"}), 0, false, -1},
        {"read from a client", QByteArray("hello"), DataStreamInterceptionMethod::Read, true, -1},
    };
    for (const auto &row : rows) {
        Chain c;
        const int flags = row.flags
                              ? row.flags
                              : DataStreamInterceptionMethod::Broadcast | DataStreamInterceptionMethod::Write;
        EXPECT_EQ(c.write(row.message, flags), row.result) << row.what;
        if (row.out < 0) {
            ASSERT_EQ(c.out.size(), 1) << row.what;
            EXPECT_EQ(c.out.at(0), row.message) << row.what;
        } else {
            EXPECT_EQ(c.out.size(), row.out) << row.what;
        }
    }

    // A frame object that is no TransmissibleAVFrame reaches the muxer alone:
    // passed on with a warning.
    H265MPEGTSConverter muxer;
    QList<QVariant> out;
    auto method = std::make_shared<DefaultDataStreamInterceptionMethod>(
        nullptr, QVariant(42), DataStreamInterceptionMethod::Write,
        [&](std::shared_ptr<DataStreamInterceptionMethod> m) { out.append(m->message()); });
    EXPECT_FALSE(muxer.intercept(method));
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.at(0), QVariant(42));
}

TEST(MPEGTSConverter, TimeStampsRunOnAcrossThe32BitWrap)
{
    Chain c;
    quint32 ts = 0xFFFFFFFFu - 5 * 3000 + 1;
    QList<qint64> pts;
    for (int i = 0; i < 12; ++i, ts += 3000) {
        c.out.clear();
        ASSERT_TRUE(c.write(framePacket(ts, i % 6 == 0, 400)));
        for (const QByteArray &p : tsPackets(c.out)) {
            if (pidOf(p) == c.muxer.streamPid() && ptsOf(p) >= 0) {
                pts.append(ptsOf(p));
            }
        }
    }
    ASSERT_EQ(pts.size(), 12);
    for (int i = 1; i < pts.size(); ++i) {
        // 33-bit PES clock: past 2^32 it keeps counting, no jump back.
        EXPECT_EQ(pts[i] - pts[i - 1], 3000) << "frame " << i;
    }
    EXPECT_GT(pts.last(), qint64(0xFFFFFFFF));

    // The unwrapped time line itself: forwards across the wrap, a small step
    // back stays a step back, and a source far behind its first stamp is
    // taken as it comes.
    H265MPEGTSConverter u;
    EXPECT_EQ(u.unwrapTimestamp(0xFFFFFF00u), 0xFFFFFF00ll);
    EXPECT_EQ(u.unwrapTimestamp(0x100u), 0x100000100ll);
    EXPECT_EQ(u.unwrapTimestamp(0x50u), 0x100000050ll);
    H265MPEGTSConverter v;
    EXPECT_EQ(v.unwrapTimestamp(1000u), 1000);
    EXPECT_EQ(v.unwrapTimestamp(0xFFFFF000u), 0xFFFFF000ll) << "no negative time";
}

// ---------------------------------------------------------------- running links

struct VideoLink
{
    SharedLinkConfigurationPointer configuration;
    std::unique_ptr<TCPLink> link;

    explicit VideoLink(int encoder)
    {
        VideoTcpLinkConfiguration original;
        original.setCurrentEncoderIndex(encoder);
        // What the relay manager runs: a copy of the edited configuration.
        configuration = LinkConfiguration::share(new VideoTcpLinkConfiguration(original));
        link = std::make_unique<TCPLink>(configuration);
    }
    quint16 port() const
    {
        quint16 port = 0;
        TCPServer *server = link->server();
        QMetaObject::invokeMethod(
            server, [server] { return server->serverPort(); }, Qt::BlockingQueuedConnection, &port);
        return port;
    }
    void start()
    {
        QSignalSpy connected(link.get(), &LinkInterface::connected);
        ASSERT_TRUE(link->requestConnect());
        ASSERT_TRUE(connected.count() == 1 || connected.wait(WaitMs));
    }
    std::unique_ptr<QTcpSocket> client()
    {
        const int before = link->connectionInformations().size();
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port());
        EXPECT_TRUE(socket->waitForConnected(WaitMs));
        // Broadcasts reach the clients the server knows.
        EXPECT_TRUE(QTest::qWaitFor([&] { return link->connectionInformations().size() > before; }, WaitMs));
        return socket;
    }
};

QByteArray readAtLeast(QTcpSocket &socket, int bytes)
{
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            got += socket.readAll();
            return got.size() >= bytes;
        },
        WaitMs);
    return got;
}

TEST(VideoTcpLink, H265ClientsGetWholeTsPacketsAndNothingOfBrokenFrames)
{
    VideoLink v(0);
    ASSERT_NO_FATAL_FAILURE(v.start());
    auto client = v.client();

    // What the muxer makes of the frame alone, for comparison.
    Chain reference;
    reference.write(framePacket(3000, true, 7000));
    QByteArray expected;
    for (const QByteArray &p : tsPackets(reference.out)) {
        expected += p;
    }

    QByteArray unmagic = framePacket(0, true);
    unmagic[1] = 0;
    v.link->writeByteArray(QByteArray(14, char(0xFE)));
    v.link->writeByteArray(unmagic);
    v.link->writeByteArray(framePacket(3000, true, 7000));
    const QByteArray got = readAtLeast(*client, expected.size());
    ASSERT_EQ(got.size() % TsPacket, 0);
    for (int i = 0; i < got.size(); i += TsPacket) {
        ASSERT_EQ(uchar(got.at(i)), 0x47) << "packet at " << i;
    }
    EXPECT_EQ(got, expected) << "the broken payloads made no bytes";

    QSignalSpy disconnected(v.link.get(), &LinkInterface::disconnected);
    v.link->requestDisconnect();
    ASSERT_TRUE(disconnected.count() == 1 || disconnected.wait(WaitMs));
}

TEST(VideoTcpLink, H264ClientsGetTheFramersBytesButNeverTheFormatMarker)
{
    VideoLink v(1);
    ASSERT_NO_FATAL_FAILURE(v.start());
    auto client = v.client();

    QByteArray ts(3 * TsPacket, char(0x11));
    for (int i = 0; i < ts.size(); i += TsPacket) {
        ts[i] = char(0x47);
    }
    v.link->writeByteArray(koq::broker::updateFormatMarker());
    v.link->writeByteArray(ts);
    v.link->writeByteArray(koq::broker::updateFormatMarker());
    v.link->writeByteArray(ts);
    const QByteArray got = readAtLeast(*client, 2 * ts.size());
    EXPECT_EQ(got, ts + ts);
    EXPECT_FALSE(got.contains("update_format"));

    QSignalSpy disconnected(v.link.get(), &LinkInterface::disconnected);
    v.link->requestDisconnect();
    ASSERT_TRUE(disconnected.count() == 1 || disconnected.wait(WaitMs));
}

} // namespace
