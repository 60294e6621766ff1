// The converters nothing in the program creates: their meta data is
// complete, and the slots that have a behaviour do it.
#include "IdleStreamConverters.h"

#include "qt_wait.h"

#include <QMetaMethod>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// The lookup also walks the base classes, so a match means that the class or one of its ancestors
// declares the method. Signals and slots both count.
bool hasMethod(const QMetaObject &meta, const char *signature)
{
    // Normalizing drops spaces and const references, so the signature is compared in the form the
    // meta object stores. indexOfMethod gives -1 when nothing matches, and index 0 is already a
    // hit.
    return meta.indexOfMethod(QMetaObject::normalizedSignature(signature).constData()) >= 0;
}

TEST(IdleStreamConverters, MetaData)
{
    // Each row pairs a class with its expected direct base and the signatures to look up. An empty
    // list leaves just the two names to check.
    const struct
    {
        const QMetaObject *meta;
        const char *className;
        const char *super;
        QList<const char *> methods;
    } rows[] = {
        {&StreamInterceptor::staticMetaObject,
         "StreamInterceptor",
         "QObject",
         {"received(QVariant)", "write(QVariant)", "readIntercept(QVariant)", "writeIntercept(QVariant)"}},
        {&MultiStreamInterceptor::staticMetaObject,
         "MultiStreamInterceptor",
         "StreamInterceptor",
         {"__readInterceptInput(QVariant)", "__received(QVariant)", "__write(QVariant)",
          "sendToReceiver(QVariant)", "onInnerReceived(QVariant)", "onInnerWrite(QVariant)"}},
        {&H265TSConverter::staticMetaObject,
         "H265TSConverter",
         "StreamInterceptor",
         {"onRTPDecoded(RTPPacket,RTPDecoder::Metadata)", "onH265RTPFrame(RTPFrame*)"}},
        {&H265ToH264FormatConverter::staticMetaObject,
         "H265ToH264FormatConverter",
         "StreamInterceptor",
         {"onPacket(QByteArray)"}},
        {&H265ToH264WithFormatConverter::staticMetaObject,
         "H265ToH264WithFormatConverter",
         "H265ToH264FormatConverter",
         {}},
        {&RTPH264DataSource::staticMetaObject,
         "RTPH264DataSource",
         "zdrtsp::BaseRTPMediaSource",
         {"__start()", "__stop()", "write(TransmissibleAVFrame)", "onStart()", "onStop()"}},
    };
    // The checks are EXPECTs, so one wrong row does not hide the results of those after it.
    for (const auto &row : rows) {
        EXPECT_STREQ(row.meta->className(), row.className);
        EXPECT_STREQ(row.meta->superClass()->className(), row.super) << row.className;
        for (const char *method : row.methods) {
            EXPECT_TRUE(hasMethod(*row.meta, method)) << row.className << "::" << method;
        }
    }
    // H265ToH264WithFormatConverter adds nothing of its own.
    EXPECT_EQ(H265ToH264WithFormatConverter::staticMetaObject.methodCount(),
              H265ToH264FormatConverter::staticMetaObject.methodCount());
}

TEST(IdleStreamConverters, SlotsThatPassMessagesOn)
{
    // Each slot gets its own number, so a value that came out of the wrong signal would show. The
    // counts of exactly 1 also show that sendToReceiver raises __received without raising received
    // as well.
    MultiStreamInterceptor multi;
    QSignalSpy received(&multi, &StreamInterceptor::received);
    QSignalSpy written(&multi, &StreamInterceptor::write);
    QSignalSpy toReceiver(&multi, &MultiStreamInterceptor::__received);
    multi.onInnerReceived(QVariant(1));
    multi.onInnerWrite(QVariant(2));
    multi.sendToReceiver(QVariant(3));
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0), QVariant(1));
    ASSERT_EQ(written.count(), 1);
    EXPECT_EQ(written.at(0).at(0), QVariant(2));
    ASSERT_EQ(toReceiver.count(), 1);
    EXPECT_EQ(toReceiver.at(0).at(0), QVariant(3));

    H265ToH264FormatConverter format;
    QSignalSpy formatWritten(&format, &StreamInterceptor::write);
    format.onPacket("abc");
    ASSERT_EQ(formatWritten.count(), 1);
    EXPECT_EQ(formatWritten.at(0).at(0).toByteArray(), QByteArray("abc"));
}

TEST(IdleStreamConverters, H265TSConverterWritesWholeTsPackets)
{
    // The type is the six bits after the top bit of the byte behind the start code: 0x26 >> 1 is
    // 19, 0x40 >> 1 is 32. Both start code lengths are tried, and bytes without one give -1. The
    // explicit sizes keep the zero bytes, at which a plain C string would end.
    EXPECT_EQ(H265TSConverter::firstNalUnitType(QByteArray("\x00\x00\x00\x01\x26\x01", 6)), 19);
    EXPECT_EQ(H265TSConverter::firstNalUnitType(QByteArray("\x00\x00\x01\x40\x01", 5)), 32);
    EXPECT_EQ(H265TSConverter::firstNalUnitType(QByteArray("\x26\x01", 2)), -1);

    H265TSConverter converter;
    QSignalSpy written(&converter, &StreamInterceptor::write);
    // Two H.265 RTP packets, each one whole IDR NAL unit with the marker
    // set, 3000 ticks apart.
    for (int i = 0; i < 2; ++i) {
        QByteArray rtp("\x80\xE2\x00\x01\x00\x00\x0B\xB8\x00\x00\x00\x01", 12);
        // The low byte of the sequence number: the packets are numbered 1 and 2, so they follow
        // each other without a loss.
        rtp[3] = char(1 + i);
        rtp[6] = char(0x0B + i * 0x0B);
        rtp.append("\x26\x01", 2);
        rtp.append(QByteArray(600, char(0xAF))); // first_slice_segment_in_pic_flag set
        QVector<RTPPacket> units;
        ASSERT_TRUE(RTPH265Decoder::parse(rtp, &units));
        // Type 19 is neither an aggregation nor a fragment, so the 602 bytes after the RTP header
        // come out as one unit.
        ASSERT_EQ(units.size(), 1);
        converter.onRTPDecoded(units.at(0), {});
    }
    // Integer division makes this at least 3 + 3 = 6 packets for the two units.
    ASSERT_GE(written.count(), 3 + 600 / 188);
    for (const QList<QVariant> &call : written) {
        const QByteArray p = call.at(0).toByteArray();
        // Each write carries exactly one transport stream packet, which starts with the sync byte
        // 0x47.
        ASSERT_EQ(p.size(), 188);
        EXPECT_EQ(uchar(p.at(0)), 0x47);
    }
}

TEST(IdleStreamConverters, RTPH264DataSourceStartsAndStops)
{
    RTPH264DataSource source;
    QSignalSpy started(&source, &zdrtsp::IMediaSource::started);
    QSignalSpy stopped(&source, &zdrtsp::IMediaSource::stopped);
    // The count is read right after the call with no event loop in between, so started must be
    // emitted before start() returns.
    source.start();
    EXPECT_EQ(started.count(), 1);
    EXPECT_TRUE(source.isStarted());
    TransmissibleAVFrame frame;
    // The frame is built by a round trip through its packet form: the callback appends a start
    // code and the first bytes of an H.264 IDR unit (0x65 & 0x1F is 5) and returns the 6 bytes it
    // added.
    TransmissibleAVFrame::fromPacket(TransmissibleAVFrame().toPacket([](QByteArray &p) {
        p.append("\x00\x00\x00\x01\x65\x88", 6);
        return qint64(6);
    }),
                                     &frame);
    // Written while the source is started; the checks below then show that it still stops once and
    // in order.
    source.write(frame);
    source.stop();
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_FALSE(source.isStarted());
}

} // namespace
