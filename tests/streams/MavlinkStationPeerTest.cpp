// The device's MAVLink as a ground station gets it: the cloud simulator's
// device sending 1,000 packets a second beside its telemetry at 20 (a
// flood and the stream, in one running number), through the cloud library,
// the MAVLink device protocol's sequencer and a MAVLink relay on the TCP
// server, to a node-mavlink station (tools/mavlink-peer/station.js). At
// this rate the 8-bit number comes round every 256 ms, and the device
// repeats a packet's bytes under the same number a round later here and
// there (its capture holds three HEARTBEATs alike). Whether the path
// delivers the datagrams once, or a fifth of them twice with the copy held
// up 300 ms or 700 ms (longer than the number takes to come round), the
// station gets every packet the device sent once, in the device's order.
#include "MavlinkRelayPeer.h"
#include "load_average.h"
#include "mavlink_station.h"
#include "tcp_server_port.h"

#include <QScopeGuard>
#include <QSignalSpy>

namespace {

constexpr int WaitMs = 15000;
const QByteArray Device = QByteArrayLiteral("T-DEMO-ALICE-0000001");

class MavlinkStationPeer : public MavlinkRelayPeer
{
protected:
    static void SetUpTestSuite()
    {
        startStreams(oneDeviceData(100));
        installStationTool();
    }
    static void TearDownTestSuite()
    {
        removeStationTool();
        stopStreams();
    }

    void SetUp() override { startStationsRelay(Device); }
    void TearDown() override
    {
        stopMavlinkRelay();
        EXPECT_TRUE(sim->resetFaults());
        EXPECT_TRUE(configure({{QStringLiteral("mavlinkHz"), 100}}));
        EXPECT_TRUE(QTest::qWaitFor([] { return cloudStreamsIdle(); }, WaitMs));
    }

    static bool configure(const QJsonObject &set)
    {
        return sim->command(QStringLiteral("data_config"), {{QStringLiteral("set"), set}})
            .value(QStringLiteral("ok"))
            .toBool();
    }
};

// What the station got from frame `from` to frame `to`, by the steps of the
// device's running number from one frame to the next: 1 in order, 2..128 a
// gap (the packets between lost), 0 or 129..255 a packet twice or after a
// later one.
struct Steps
{
    int frames = 0;
    int lost = 0;
    int backward = 0;
};

Steps stepsOf(const QList<QJsonObject> &frames, int from, int to)
{
    Steps s;
    for (int i = std::max(from, 1); i < to; ++i) {
        const auto step = quint8(frames.at(i).value(QStringLiteral("seq")).toInt() -
                                 frames.at(i - 1).value(QStringLiteral("seq")).toInt());
        ++s.frames;
        if (step == 0 || step > 128) {
            ++s.backward;
        } else {
            s.lost += step - 1;
        }
    }
    return s;
}

TEST_F(MavlinkStationPeer, EveryPacketOnceInOrderWhateverCopiesThePathMakes)
{
    struct Path
    {
        const char *name;
        int copiedPercent; // of the datagrams, sent twice
        int copyLateMs;    // the copy after its first
    };
    // Packets the station's count is taken over, each path: five seconds.
    constexpr int Window = 5000;
    // A window in which the link renewed its keys is measured again: the
    // device numbers on while the cloud holds its packets for the new keys.
    constexpr int Attempts = 3;

    Station station(tool->path(), port());
    ASSERT_EVENTUALLY(station.localPort != 0, WaitMs);
    ASSERT_TRUE(configure({{QStringLiteral("mavlinkHz"), 20}}));
    const auto flood = qScopeGuard([] { sim->command(QStringLiteral("mavlink_flood_stop")); });
    for (const Path &path : {Path{"the path delivers each datagram once", 0, 0},
                             Path{"a fifth of the datagrams twice, the copy 300 ms late", 20, 300},
                             Path{"a fifth of the datagrams twice, the copy 700 ms late", 20, 700}}) {
        SCOPED_TRACE(path.name);
        ASSERT_TRUE(sim->setFaults({{QStringLiteral("stream_duplicate"), path.copiedPercent},
                                    {QStringLiteral("stream_duplicate_delay_ms"), path.copyLateMs}}));
        for (int attempt = 1;; ++attempt) {
            ASSERT_EQ(sim->command(QStringLiteral("mavlink_flood"),
                                   {{QStringLiteral("cid"), QString::fromLatin1(Device)},
                                    {QStringLiteral("rate"), 1000},
                                    {QStringLiteral("seconds"), 60},
                                    {QStringLiteral("tickMs"), 1}})
                          .value(QStringLiteral("sessions"))
                          .toInt(),
                      1);
            QSignalSpy signIns(cloud, &VELKCloud::udpLoginSuccessfully);
            const int copiedBefore = deviceCounter("stream_duplicated");
            // From the frame after the one the station has: its step is
            // counted too.
            const int from = station.frames.size();
            ASSERT_EVENTUALLY(station.frames.size() >= from + Window, 4 * WaitMs);
            const int to = station.frames.size();
            const int copied = deviceCounter("stream_duplicated") - copiedBefore;
            sim->command(QStringLiteral("mavlink_flood_stop"));
            if (!signIns.isEmpty() && attempt < Attempts) {
                qInfo() << "the link renewed its keys meanwhile: measured again";
                continue;
            }
            const Steps s = stepsOf(station.frames, from, to);
            qInfo().noquote() << path.name << "-" << s.frames << "packets at the station," << s.lost
                              << "lost," << s.backward << "twice or behind a later one;" << copied
                              << "datagrams copied meanwhile; load" << kestrow_test::loadAverage();
            if (path.copiedPercent > 0) {
                EXPECT_GT(copied, 0) << "the simulator copied nothing";
            }
            EXPECT_EQ(s.backward, 0) << "packets passed on twice or behind a later one";
            EXPECT_EQ(s.lost, 0) << "packets of the device lost";
            break;
        }
    }
    station.send(QStringLiteral("quit"));
    ASSERT_EVENTUALLY(station.closed, WaitMs);
    EXPECT_EQ(station.invalid, 0) << "node-mavlink refused frames";
}

} // namespace
