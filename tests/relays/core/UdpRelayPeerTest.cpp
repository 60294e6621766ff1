// UDP relays end to end against the cloud simulator, as the program runs
// them: the relay manager makes a relay for a device of the signed-in user,
// the relay opens the device's stream through the program's watchers and
// device protocols, and a UDP socket of the test stands for the ground
// station or the video player. A MAVLink relay's datagrams arrive in the
// device's order, one frame per datagram, and a COMMAND_LONG the station
// sends back reaches the device, whose COMMAND_ACK comes back through the
// relay; a video relay forwards the raw RTP packets of the camera. Switching
// a relay off closes the stream at the cloud.
#include "LinkRemoverManager.h"
#include "StreamsPeer.h"
#include "UdpClient.h"
#include "UdpLinkConfiguration.h"
#include "UdpPeer.h"
#include "VELKLinkTerminal.h"
#include "VideoRemoverConfiguration.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUdpSocket>

#include <algorithm>

namespace {

using R = RemoverConfiguration;
constexpr int WaitMs = 15000;
const QByteArray Alice1 = QByteArrayLiteral("T-DEMO-ALICE-0000001");
constexpr quint32 CommandAck = 77;

const char *DataFile = R"({
  "appKey": "QZ7TX2LW5NB0R8YH3MVE",
  "accounts": [
    {"cid": "U-DEMO-ALICE-0000001", "phone": "13800000001", "email": "alice@example.com",
     "password": "alice-pass", "nickname": "Alice"}
  ],
  "terminals": [
    {"cid": "T-DEMO-ALICE-0000001", "owner": "alice@example.com", "online": true,
     "cameras": [{"channel": 0, "state": 129}]}
  ],
  "dataStreams": {"mavlinkHz": 100, "videoPps": 400, "videoFormat": 7}
})";

QJsonObject mavlinkCapture()
{
    QFile f(QStringLiteral(KESTROW_SOURCE_DIR "/tools/cloudsim/testdata/mavlink-capture.json"));
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

QList<QByteArray> frames(const QString &direction)
{
    QList<QByteArray> out;
    for (const QJsonValue &v : mavlinkCapture().value(direction).toArray()) {
        out.append(QByteArray::fromHex(v.toObject().value(QStringLiteral("hex")).toString().toLatin1()));
    }
    return out;
}

// The simulator numbers the capture's frames as a device does: compare
// without the sequence byte and the checksum.
QByteArray withoutNumbering(QByteArray f)
{
    if (f.isEmpty()) {
        return f;
    }
    f[uchar(f.at(0)) == 0xFD ? 4 : 2] = 0;
    return f.left(f.size() - 2);
}

quint32 messageId(const QByteArray &f)
{
    if (f.size() >= 10 && uchar(f.at(0)) == 0xFD) {
        return uchar(f.at(7)) | (uchar(f.at(8)) << 8) | (uchar(f.at(9)) << 16);
    }
    return f.size() >= 6 && uchar(f.at(0)) == 0xFE ? uchar(f.at(5)) : 0xFFFFFFFF;
}

// The RTP packets of the simulator's camera capture (u16 length, packet).
QList<QByteArray> capturePackets()
{
    QFile f(QStringLiteral(KESTROW_SOURCE_DIR "/tools/cloudsim/testdata/h265-rtp-capture.bin"));
    QList<QByteArray> out;
    if (!f.open(QIODevice::ReadOnly)) {
        return out;
    }
    const QByteArray data = f.readAll();
    for (int pos = 0; pos + 2 <= data.size();) {
        const int n = (uchar(data.at(pos)) << 8) | uchar(data.at(pos + 1));
        out.append(data.mid(pos + 2, n));
        pos += 2 + n;
    }
    return out;
}

// The simulator renumbers sequence and time stamp as it loops.
bool sameRtpPacket(const QByteArray &got, const QByteArray &captured)
{
    return got.size() == captured.size() && got.size() >= 12 && got.left(2) == captured.left(2) &&
           got.mid(8) == captured.mid(8);
}

// The ground station or the player.
struct Station : UdpPeer
{
    Station() : UdpPeer(4 * 1024 * 1024) {}
    quint16 fromPort()
    {
        const QList<quint16> ports = fromPorts();
        return ports.isEmpty() ? 0 : ports.last();
    }
};

class UdpRelayPeer : public StreamsPeer
{
protected:
    static void SetUpTestSuite() { startStreams(DataFile); }
    static void TearDownTestSuite() { stopStreams(); }

    void SetUp() override
    {
        signIn();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(data.isValid());
        manager = std::make_unique<LinkRemoverManager>(data.path());
        // What the application does when the signed-in user is known.
        manager->setSettingsScopeID(user->userCID());
        manager->clear();
        manager->load();
        ASSERT_EVENTUALLY(user->getVelkLinkTerminalByCID(Alice1) &&
                              user->getVelkLinkTerminalByCID(Alice1)->onlineStatus(),
                          WaitMs);
    }
    void TearDown() override
    {
        // A test's faults end with it.
        EXPECT_TRUE(sim->resetFaults());
        manager.reset();
        ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
    }

    R *udpRelay(int kind, quint16 port)
    {
        R *relay = manager->createConfiguration(kind, LinkConfiguration::TypeUDP);
        relay->setDeviceID(Alice1);
        auto *link = static_cast<UdpLinkConfiguration *>(relay->linkConfiguration());
        link->setRemoteHost(QStringLiteral("127.0.0.1"));
        link->setRemotePort(port);
        EXPECT_EQ(manager->endCreateConfiguration(relay), LinkRemoverManager::ConfigStatusOK);
        return relay;
    }

    // One of the simulator's stream counters.
    static int streamCounter(const QString &name)
    {
        return sim->command(QStringLiteral("data_streams"))
            .value(QStringLiteral("counters"))
            .toObject()
            .value(name)
            .toInt();
    }

    QTemporaryDir data;
    std::unique_ptr<LinkRemoverManager> manager;
};

TEST_F(UdpRelayPeer, MavlinkRelayCarriesTheDeviceInOrderAndTheStationsCommandBack)
{
    const QList<QByteArray> downlink = frames(QStringLiteral("downlink"));
    const QList<QByteArray> uplink = frames(QStringLiteral("uplink"));
    ASSERT_GE(downlink.size(), 20);
    ASSERT_GE(uplink.size(), 1);

    Station station;
    R *relay = udpRelay(R::TypeMavlink, station.port());
    ASSERT_TRUE(relay->online());
    relay->setStatus(R::OpeningStatus);
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    ASSERT_EVENTUALLY(relay->transmiting(), WaitMs); // the channel reports data flowing

    // Two loops of the capture, one frame per datagram, in the device's order
    // from wherever the stream stood.
    const int wanted = 2 * downlink.size();
    ASSERT_EVENTUALLY(station.received().size() >= wanted, WaitMs) << station.note();
    const QList<QByteArray> got = station.received();
    const QByteArray first = withoutNumbering(got.at(0));
    const auto at = std::find_if(downlink.begin(), downlink.end(),
                                 [&](const QByteArray &f) { return withoutNumbering(f) == first; });
    ASSERT_NE(at, downlink.end()) << "the first datagram is no frame of the device";
    const int start = int(at - downlink.begin());
    for (int i = 0; i < wanted; ++i) {
        ASSERT_EQ(withoutNumbering(got.at(i)), withoutNumbering(downlink.at((start + i) % downlink.size())))
            << "datagram " << i;
    }
    ASSERT_EQ(station.fromPort(), UdpClient::instance()->localPort());

    // The station's COMMAND_LONG (MAVLink 2) reaches the device through the
    // relay's port; the device's COMMAND_ACK for it comes back.
    const QByteArray command = uplink.at(0);
    ASSERT_EQ(uchar(command.at(0)), 0xFD);
    // COMMAND_LONG: seven float parameters, then the command (u16).
    const QByteArray commandId = command.mid(10 + 28, 2);
    const int acksBefore = streamCounter(QStringLiteral("command_acks"));
    const int before = station.received().size();
    station.send(command, station.fromPort());
    ASSERT_EVENTUALLY(
        [&] {
            const QList<QByteArray> now = station.received();
            for (int i = before; i < now.size(); ++i) {
                const QByteArray &f = now.at(i);
                if (messageId(f) == CommandAck && uchar(f.at(0)) == 0xFD && f.mid(10, 2) == commandId) {
                    return true;
                }
            }
            return false;
        }(),
        WaitMs)
        << "no COMMAND_ACK" << station.note();
    EXPECT_EQ(streamCounter(QStringLiteral("command_acks")), acksBefore + 1);

    // Off: the link goes, the stream closes at the cloud.
    relay->setStatus(R::ClosingStatus);
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);
    ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
}

TEST_F(UdpRelayPeer, VideoRelayForwardsTheRawRtpPackets)
{
    const QList<QByteArray> capture = capturePackets();
    ASSERT_GE(capture.size(), 100);

    Station player;
    auto *relay = qobject_cast<VideoRemoverConfiguration *>(udpRelay(R::TypeVideo, player.port()));
    ASSERT_TRUE(relay);
    ASSERT_TRUE(relay->online());
    relay->setVideoQuality(130);
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    ASSERT_EVENTUALLY(player.received().size() >= 300, WaitMs) << player.note();
    ASSERT_EVENTUALLY(relay->transmiting(), WaitMs);
    const QJsonArray videos =
        sim->command(QStringLiteral("data_streams")).value(QStringLiteral("videos")).toArray();
    ASSERT_EQ(videos.size(), 1);

    // Each datagram one packet of the camera's RTP stream, in order.
    int previousSeq = -1;
    int gaps = 0;
    const QList<QByteArray> got = player.received();
    for (const QByteArray &p : got) {
        ASSERT_TRUE(std::any_of(capture.begin(), capture.end(), [&](const QByteArray &c) {
            return sameRtpPacket(p, c);
        })) << "not a packet of the camera";
        const int seq = (uchar(p.at(2)) << 8) | uchar(p.at(3));
        gaps += previousSeq >= 0 && seq != ((previousSeq + 1) & 0xFFFF);
        previousSeq = seq;
    }
    EXPECT_EQ(gaps, 0) << "lost or reordered on loopback";

    relay->setVideoQuality(1);
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);
    ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
}

// The cloud's path delivers some datagrams twice (the simulator sends a
// share of them twice, byte for byte): the player still gets each packet of
// the camera once, in order.
TEST_F(UdpRelayPeer, VideoRelayForwardsEachPacketOnceWhenTheCloudDuplicates)
{
    ASSERT_TRUE(sim->setFaults({{"stream_duplicate", 20}}));
    const int duplicatedBefore = streamCounter(QStringLiteral("stream_duplicated"));

    Station player;
    auto *relay = qobject_cast<VideoRemoverConfiguration *>(udpRelay(R::TypeVideo, player.port()));
    ASSERT_TRUE(relay);
    relay->setVideoQuality(130);
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    ASSERT_EVENTUALLY(player.received().size() >= 400, WaitMs) << player.note();
    relay->setVideoQuality(1);
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);
    ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
    const int copiesSent = streamCounter(QStringLiteral("stream_duplicated")) - duplicatedBefore;
    ASSERT_GE(copiesSent, 60) << "the simulator sent the copies";

    const QList<QByteArray> got = player.received();
    int previousSeq = -1, repeated = 0, gaps = 0;
    for (const QByteArray &p : got) {
        ASSERT_GE(p.size(), 12);
        const int seq = (uchar(p.at(2)) << 8) | uchar(p.at(3));
        repeated += seq == previousSeq;
        gaps += previousSeq >= 0 && seq != previousSeq && seq != ((previousSeq + 1) & 0xFFFF);
        previousSeq = seq;
    }
    EXPECT_EQ(repeated, 0) << "copies forwarded, of " << got.size() << " datagrams (" << copiesSent
                           << " copies sent by the cloud)";
    EXPECT_EQ(gaps, 0) << "lost or reordered on loopback";
}

} // namespace
