// The video TCP link: its configuration (encoder index and name, the store
// key, copies), the converters that make MPEG-TS of H.265 frames (packet
// layout, what they drop, time stamps across the 32-bit wrap), the gate
// where each client's stream begins, and running links against clients on
// loopback (what a client receives for each encoder, where a client that
// joins mid-stream starts).
#include "LinkTypes.h"
#include "MPEGTSJoinGate.h"
#include "TCPConn.h"
#include "VideoConfigurationHook.h"
#include "VideoTcpLinkTypes.h"
#include "VideoTcpTestSupport.h"
#include "brokermessage.h"
#include "qt_wait.h"

#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace videotcp;

// ---------------------------------------------------------------- configuration

TEST(VideoTcpLinkConfiguration, EncoderIndexAndName)
{
    VideoTcpLinkConfiguration c;
    EXPECT_EQ(c.type(), LinkConfiguration::TypeTCPVideo);
    EXPECT_EQ(VideoTcpLinkConfiguration::supportedEncoderList(),
              QStringList({"H265-MPEG-TS", "H264-MPEG-TS"}));
    EXPECT_EQ(c.currentEncoderIndex(), 0);
    EXPECT_EQ(c.encoderName(), "H265-MPEG-TS");
    // The hooks are compared by pointer, so instance() must hand out the same object for a name on
    // each call.
    EXPECT_EQ(c.hook(), VideoConfigurationHook::instance("H265-MPEG-TS"));

    // Both signals append to one list, so the check below covers their order as well as their
    // values: the index first, then the name.
    QList<QString> order;
    QObject::connect(&c, &VideoTcpLinkConfiguration::currentEncoderIndexChanged,
                     [&](int i) { order.append(QString::number(i)); });
    QObject::connect(&c, &VideoTcpLinkConfiguration::encoderNameChanged, [&](QString n) { order.append(n); });
    // -1 and 2 lie outside the two-entry list, and 0 is already current. Each must leave the index
    // alone and emit nothing.
    for (int ignored : {-1, 2, 0}) {
        c.setCurrentEncoderIndex(ignored);
    }
    EXPECT_TRUE(order.isEmpty()) << "out of range or unchanged: nothing";
    c.setCurrentEncoderIndex(1);
    EXPECT_EQ(order, QList<QString>({"1", "H264-MPEG-TS"}));
    EXPECT_EQ(c.encoderName(), "H264-MPEG-TS");
    EXPECT_EQ(c.hook(), VideoConfigurationHook::instance("H264-MPEG-TS"));
    // setProperty() returns true only for a declared, writable property, so this fails if the
    // index is no longer reachable by its property name.
    EXPECT_EQ(c.setProperty("currentEncoderIndex", 0), true);
    EXPECT_EQ(c.encoderName(), "H265-MPEG-TS");

    // The name lookup is case-sensitive and answers an unknown name with null, so callers have to
    // check the result.
    EXPECT_EQ(VideoConfigurationHook::instance("h265-mpeg-ts"), nullptr);
    EXPECT_EQ(VideoConfigurationHook::instance("H264-MPEG-TS")->encoderName(), "H264-MPEG-TS");
}

TEST(VideoTcpLinkConfiguration, StoreKeys)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("store.ini"), QSettings::IniFormat);
    // Only the exact spelling of a supported name selects its encoder. Another case, an unknown
    // name or a missing key all fall back to index 0.
    const struct
    {
        const char *encoder; // null: no key
        int index;
    } rows[] = {
        {"H264-MPEG-TS", 1}, {"H265-MPEG-TS", 0}, {"h264-mpeg-ts", 0}, {"MJPEG", 0}, {nullptr, 0},
    };
    int n = 0;
    for (const auto &row : rows) {
        // Each row gets a group of its own, so that the row without an encoder key cannot find the
        // one an earlier row stored.
        const QString group = QStringLiteral("g%1").arg(n++);
        settings.setValue(group + "/host", "0.0.0.0");
        settings.setValue(group + "/port", 5600);
        if (row.encoder) {
            settings.setValue(group + "/encoder", row.encoder);
        }
        VideoTcpLinkConfiguration c;
        // A row that expects 0 starts at 1 and the other way round. A load that merely skipped an
        // unknown or missing encoder would keep the old index and fail.
        c.setCurrentEncoderIndex(1 - row.index); // so that the load must change it
        ASSERT_TRUE(c.load(&settings, group)) << group.toStdString();
        EXPECT_EQ(c.currentEncoderIndex(), row.index) << (row.encoder ? row.encoder : "(none)");
        EXPECT_EQ(c.remoteHost(), "0.0.0.0");
        EXPECT_EQ(c.localPort(), 5600);
        // A group left open by load() would prefix each later key on the same QSettings object,
        // including those of the next row.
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
    // The caller owns what the factory returns, here and for the clone below, hence the unique_ptr
    // around each.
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
    // At this point other still has encoder 0 and copy has 1, with the same port. Two
    // configurations that differ only in the encoder therefore count as equal.
    EXPECT_TRUE(other.equal(copy)) << "the encoder is no part of the endpoint";
    other.copyFrom(copy);
    EXPECT_EQ(other.encoderName(), "H264-MPEG-TS");

    // release() gives the clone up to the shared pointer. Keeping it in the unique_ptr too would
    // delete it twice.
    const SharedLinkConfigurationPointer shared = LinkConfiguration::share(clone.release());
    std::unique_ptr<LinkInterface> link(LinkInterface::createConnectedLink(shared));
    EXPECT_TRUE(qobject_cast<TCPLink *>(link.get()));
}

// ---------------------------------------------------------------- converters

TEST(MPEGTSConverter, AFrameContinuesAsItsTsPackets)
{
    Chain c;
    ASSERT_GT(c.muxer->streamPid(), 0);
    EXPECT_EQ(c.muxer->streamType(), 0x24);
    ASSERT_TRUE(c.write(framePacket(90000, true, 5000)));
    ASSERT_EQ(c.out.size(), 1) << "one message for the frame";
    const QList<QByteArray> packets = tsPackets(c.out);
    // 5000 / 188 is 26 in whole numbers, so 5000 bytes need at least 27 packets. With the two
    // table packets in front that makes the 29 required here.
    ASSERT_GE(packets.size(), 3 + 5000 / TsPacket);
    QList<int> pids;
    for (const QByteArray &p : packets) {
        pids.append(pidOf(p));
    }
    // Tables first, then the frame on the stream's PID.
    EXPECT_EQ(pids.at(0), 0);
    EXPECT_EQ(pids.at(1), 0x100);
    EXPECT_EQ(pids.at(2), c.muxer->streamPid());
    // Apart from the two tables each packet belongs to the stream: no padding packets and no
    // tables repeated within the frame.
    EXPECT_EQ(pids.count(c.muxer->streamPid()), packets.size() - 2);
    EXPECT_EQ(ptsOf(packets.at(2)), 90000);
}

// A dropped message still returns true: the chain has dealt with it and simply never continues.
// False marks a message the chain did not recognise, which is nevertheless passed on unchanged.
TEST(MPEGTSConverter, WhatTheChainDropsAndWhatItPassesOn)
{
    QByteArray unmagic = framePacket(0, true);
    unmagic[0] = 0;
    // The length in the header is kept while the bytes behind it are cut, so the size check has to
    // catch this one. The magic bytes are intact.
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
        // A new chain for each row keeps muxer state and collected output from leaking into the
        // next case.
        Chain c;
        // A row with flags 0 means the usual direction, a broadcast write to the clients. Only the
        // last row names its own flag.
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
    // The callback runs when an interceptor lets the method continue, so the list holds just what
    // got past the muxer.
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
    // This is 2^32 - 15000. Steps of 3000 bring frame 5 to exactly 0 in 32 bits, and frame 11 to
    // 18000, which must come out as 2^32 + 18000.
    quint32 ts = 0xFFFFFFFFu - 5 * 3000 + 1;
    QList<qint64> pts;
    for (int i = 0; i < 12; ++i, ts += 3000) {
        c.out.clear();
        // Key frames fall at 0 and 6, so one comes just after the wrap and the tables are written
        // again on the far side of it.
        ASSERT_TRUE(c.write(framePacket(ts, i % 6 == 0, 400)));
        for (const QByteArray &p : tsPackets(c.out)) {
            // Only the packet that opens a frame carries a time stamp. The filter skips tables and
            // continuation packets, which leaves one entry per frame.
            if (pidOf(p) == c.muxer->streamPid() && ptsOf(p) >= 0) {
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
    // A converter without history takes its first stamp as it is; later ones are placed relative
    // to the one before.
    EXPECT_EQ(u.unwrapTimestamp(0xFFFFFF00u), 0xFFFFFF00ll);
    // From 0xFFFFFF00 to 0x100 is 0x200 forwards modulo 2^32, which gives 0x100000100. The next
    // stamp, 0x50, is 0xB0 back from there and stays above 2^32.
    EXPECT_EQ(u.unwrapTimestamp(0x100u), 0x100000100ll);
    EXPECT_EQ(u.unwrapTimestamp(0x50u), 0x100000050ll);
    // A second converter is needed because the first has already moved past 2^32.
    H265MPEGTSConverter v;
    EXPECT_EQ(v.unwrapTimestamp(1000u), 1000);
    // Taken as a signed step this would be 5096 back from 1000 and end at -4096. The raw value is
    // used instead.
    EXPECT_EQ(v.unwrapTimestamp(0xFFFFF000u), 0xFFFFF000ll) << "no negative time";
}

// ---------------------------------------------------------------- where a client starts

// The frames of a stream as the chain makes them (each frame's TS packets,
// tables in front of each key frame); frame i has time stamp 3000 * (i + 1).
QList<QByteArray> tsFrames(const QList<bool> &keys, int size = 400)
{
    // One chain makes all the frames, so packet counters and time line run on from frame to frame
    // as in a live stream. Tests that compare bytes with these frames depend on that.
    Chain c;
    QList<QByteArray> frames;
    for (int i = 0; i < keys.size(); ++i) {
        c.out.clear();
        c.write(framePacket(quint32(3000 * (i + 1)), keys[i], size));
        QByteArray bytes;
        for (const QByteArray &p : tsPackets(c.out)) {
            bytes += p;
        }
        frames.append(bytes);
    }
    return frames;
}

TEST(MPEGTSJoinGate, AClientStartsAtAKeyFrameWithTheTablesInFront)
{
    //                                  0     1      2      3     4      5
    const QList<QByteArray> f = tsFrames({true, false, false, true, false, true});
    for (int i : {0, 3, 5}) {
        ASSERT_EQ(pidOf(f[i].left(TsPacket)), 0) << "tables in front of key frame " << i;
        // The tables take one packet each, so the key frame starts at byte 376.
        ASSERT_TRUE(MPEGTSJoinGate::startsKeyFrame(f[i].constData() + 2 * TsPacket)) << i;
    }
    ASSERT_FALSE(MPEGTSJoinGate::startsKeyFrame(f[1].constData()));
    // Splitting key frame 3 from its tables lets the rows below deliver the two apart, or the key
    // frame without tables.
    const QByteArray tables3 = f[3].left(2 * TsPacket);
    const QByteArray key3 = f[3].mid(2 * TsPacket);
    // While waiting, the gate cuts whatever precedes the tables, even inside one write, and keeps
    // tables from an earlier write to put them in front of the key frame. A key frame does not
    // open it if no tables were seen, nor does one whose first byte is 0x46 instead of the sync
    // byte 0x47. Once open it no longer inspects the bytes.
    const struct
    {
        const char *what;
        QList<QByteArray> writes;
        QList<QByteArray> passed;
    } rows[] = {
        {"from the start", {f[0], f[1], f[2]}, {f[0], f[1], f[2]}},
        {"in the middle of a group", {f[1], f[2], f[3], f[4]}, {f[3], f[4]}},
        {"a key frame inside a write", {f[1] + f[2] + f[3] + f[4]}, {f[3] + f[4]}},
        {"tables and key frame in two writes", {f[2] + tables3, key3 + f[4]}, {f[3] + f[4]}},
        {"a key frame before any tables", {key3, f[4], f[5]}, {f[5]}},
        {"no TS while waiting", {QByteArray("update"), f[0]}, {f[0]}},
        {"a broken packet while waiting", {QByteArray(f[3]).replace(2 * TsPacket, 1, "\x46"), f[5]}, {f[5]}},
        {"no TS while passing", {f[0], QByteArray("update"), f[1]}, {f[0], QByteArray("update"), f[1]}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        MPEGTSJoinGate gate;
        // One entry per message passed on, so the comparison also fixes the message boundaries:
        // held tables and their key frame leave as one message.
        QList<QByteArray> passed;
        for (const QByteArray &w : row.writes) {
            auto method = std::make_shared<DefaultDataStreamInterceptionMethod>(
                nullptr, w, DataStreamInterceptionMethod::Write,
                [&](std::shared_ptr<DataStreamInterceptionMethod> m) {
                    passed.append(m->message().toByteArray());
                });
            gate.intercept(method);
        }
        EXPECT_EQ(passed, row.passed);
        EXPECT_EQ(gate.waiting(), row.passed.isEmpty());
    }

    // What a client sends passes, whatever the gate waits for.
    MPEGTSJoinGate gate;
    QList<QVariant> read;
    auto method = std::make_shared<DefaultDataStreamInterceptionMethod>(
        nullptr, QByteArray("hello"), DataStreamInterceptionMethod::Read,
        [&](std::shared_ptr<DataStreamInterceptionMethod> m) { read.append(m->message()); });
    EXPECT_TRUE(gate.intercept(method));
    EXPECT_EQ(read, QList<QVariant>{QByteArray("hello")});
    // Client data neither opens the gate nor counts as the stream's start.
    EXPECT_TRUE(gate.waiting());
}

// The gate a client gets goes with the client's connection, also when the
// connection goes in its thread's last pass (as the program's I/O threads
// end): nothing is left to run a deletion later.
TEST(MPEGTSJoinGate, GoesWithItsClientsConnectionAlsoInTheThreadsLastPass)
{
    VideoTcpLinkConfiguration configuration;
    ASSERT_TRUE(configuration.connectionInterceptorFactory());
    QThread thread;
    // An object living in the thread serves as context for the call below, which makes the lambda
    // run there.
    QObject inThread;
    inThread.moveToThread(&thread);
    thread.start();
    QPointer<DataStreamInterceptor> gate;
    // Noted inside the thread, because the gate is gone by the time the test can check its type.
    bool joinGate = false;
    // The call blocks until the lambda returns, so the locals it captures by reference are set
    // before the test goes on.
    QMetaObject::invokeMethod(
        &inThread,
        [&] {
            // Created in the thread, the connection belongs to it, and its deleteLater() is
            // therefore carried out by that thread.
            auto *conn = new TCPConn(nullptr);
            gate = configuration.connectionInterceptorFactory()(conn);
            joinGate = qobject_cast<MPEGTSJoinGate *>(gate.data()) != nullptr;
            conn->setInterceptor(gate);
            inThread.moveToThread(nullptr); // home again below
            // Goes once this pass is over: the thread's last.
            conn->deleteLater();
            thread.quit();
        },
        Qt::BlockingQueuedConnection);
    ASSERT_TRUE(thread.wait(WaitMs));
    // Without this a factory that returned null would pass the next check for nothing.
    ASSERT_TRUE(joinGate);
    EXPECT_TRUE(gate.isNull()) << "the gate outlived its connection";
}

// ---------------------------------------------------------------- running links

QByteArray readAtLeast(QTcpSocket &socket, int bytes)
{
    // The wait's result is ignored on purpose: on a timeout the caller gets the short data and its
    // own comparison fails. More than the requested bytes may also come back.
    QByteArray got;
    (void)kestrow_test::waitFor(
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
    // The reference muxer sees only the good frame. The link's bytes can equal it only if the
    // broken payloads did not even advance the muxer's state.
    reference.write(framePacket(3000, true, 7000));
    QByteArray expected;
    for (const QByteArray &p : tsPackets(reference.out)) {
        expected += p;
    }

    QByteArray unmagic = framePacket(0, true);
    unmagic[1] = 0;
    // The broken payloads go first, so any bytes made from them would stand ahead of the good
    // frame and spoil the comparison.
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
    // wait() only notices a signal emitted after it starts. The count covers a disconnect that was
    // already reported during the request.
    ASSERT_TRUE(disconnected.count() == 1 || disconnected.wait(WaitMs));
}

TEST(VideoTcpLink, AClientThatJoinsMidStreamStartsAtTheNextKeyFrameWithTheTables)
{
    //                                             0     1      2      3      4     5
    const QList<bool> keys{true, false, false, false, true, false};
    const QList<QByteArray> ts = tsFrames(keys);
    for (int encoder : {0, 1}) {
        SCOPED_TRACE(encoder);
        VideoLink v(encoder);
        ASSERT_NO_FATAL_FAILURE(v.start());
        // What the relay writes: frames with their header for the H.265
        // encoder, the framer's TS for the H.264 one.
        const auto write = [&](int i) {
            // Both branches describe the same frame i with time 3000 * (i + 1), so one set of
            // expectations serves both encoders.
            v.link->writeByteArray(encoder == 0 ? framePacket(quint32(3000 * (i + 1)), keys[i], 400) : ts[i]);
        };
        auto first = v.client();
        write(0);
        write(1);
        // The second client comes once the first has had frame 1.
        ASSERT_EQ(frameTimes(readUntilFrame(*first, 6000)), QList<qint64>({3000, 6000}));
        // Frames 0 and 1 are through by now, so this client has missed the only key frame so far.
        // Frames 2 and 3 must be kept from it until frame 4 arrives.
        auto late = v.client();
        for (int i = 2; i < keys.size(); ++i) {
            write(i);
        }
        const QByteArray got = readUntilFrame(*late, 18000);
        // The checks below read into the third packet, so a short answer has to stop the test
        // here.
        ASSERT_GE(got.size(), 3 * TsPacket);
        EXPECT_EQ(pidOf(got.left(TsPacket)), 0) << "PAT first";
        EXPECT_EQ(pidOf(got.mid(TsPacket, TsPacket)), 0x100) << "then PMT";
        EXPECT_TRUE(MPEGTSJoinGate::startsKeyFrame(got.constData() + 2 * TsPacket)) << "then the key frame";
        EXPECT_EQ(frameTimes(got), QList<qint64>({15000, 18000}));
        // For H.265 this holds because the link's muxer was fed the same frames in the same order
        // as the one behind ts. A muxer started for the late client would number its packets
        // differently.
        EXPECT_EQ(got, ts[4] + ts[5]);
        // The first client goes on as before.
        EXPECT_EQ(frameTimes(readUntilFrame(*first, 18000)), QList<qint64>({9000, 12000, 15000, 18000}));
        ASSERT_NO_FATAL_FAILURE(v.stop());
    }
}

TEST(VideoTcpLink, H264ClientsGetTheFramersBytesButNeverTheFormatMarker)
{
    VideoLink v(1);
    ASSERT_NO_FATAL_FAILURE(v.start());
    auto client = v.client();

    // What the MPEG-TS framer sends: whole TS packets, a key frame first.
    QByteArray ts;
    Chain framer;
    // The join gate holds everything back until a key frame with tables, so the stream has to open
    // with one or the client would receive nothing.
    framer.write(framePacket(3000, true, 400));
    framer.write(framePacket(6000, false, 400));
    for (const QByteArray &p : tsPackets(framer.out)) {
        ts += p;
    }
    // This marker meets a gate that is still waiting and would discard it anyway. The one between
    // the two TS writes is the harder case: an open gate passes bytes that are no TS, so the
    // marker has to be removed elsewhere.
    v.link->writeByteArray(koq::broker::updateFormatMarker());
    v.link->writeByteArray(ts);
    v.link->writeByteArray(koq::broker::updateFormatMarker());
    v.link->writeByteArray(ts);
    const QByteArray got = readAtLeast(*client, 2 * ts.size());
    // The same bytes twice, unchanged: TS from the framer is forwarded as it is, not muxed again.
    EXPECT_EQ(got, ts + ts);
    EXPECT_FALSE(got.contains("update_format"));

    QSignalSpy disconnected(v.link.get(), &LinkInterface::disconnected);
    v.link->requestDisconnect();
    ASSERT_TRUE(disconnected.count() == 1 || disconnected.wait(WaitMs));
}

} // namespace
