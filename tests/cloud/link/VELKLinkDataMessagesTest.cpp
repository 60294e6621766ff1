// Data-transmission messages: request bodies byte for byte, and every
// reply's parse rule as a table of bodies -> validity, text and fields.
#include "cloud_frames.h"
#include "VELKLinkDataMessages.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using cloudtest::hex;
using cloudtest::frame;
using cloudtest::bodyOf;

// Exactly 20 characters, so it fills the CID slot with no padding. The tests rely on that width:
// the timestamp takes bytes 0..7, the CID 8..27, and the message's own fields start at byte 28.
const QByteArray Cid20 = QByteArrayLiteral("TRML-DEMO-A-00000001");
// 16 characters followed by four zero bytes.
const QByteArray Cid16 = QByteArrayLiteral("TRML-SHORT-00016") + QByteArray(4, '\0');

// timestamp 0x0102030405060708 | cid | rest
QByteArray body(const QByteArray &cid, const QByteArray &rest)
{
    // With a 20-byte CID the result is 28 bytes plus rest, which is how the sizes in the case
    // names come about: two bytes of rest give a 30-byte body. Nothing here pads or checks the
    // CID, so a shorter one would shift every later field.
    return hex("0102030405060708") + cid + rest;
}

// Repeating pattern A0..AF, so filler(12) ends in AB and byte 16 is A0 again. The result depends
// on n alone, which lets a test build its input and its expected value with separate calls. Zero
// gives an empty array.
QByteArray filler(int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i) {
        out.append(char(0xA0 + i % 16));
    }
    return out;
}

// Expected error text of the fixed-length TCP replies, compared character for character. The first
// arg() fills %1 with the actual size and the second fills %2, so swapping the arguments would
// still compile but fail the comparisons.
QString sizeText(int actual, int expected)
{
    return QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为%2字节").arg(actual).arg(expected);
}

} // namespace

// ---- requests -------------------------------------------------------------------------

TEST(DataMessages, RequestBodies)
{
    VELKLinkTcpMessage0x00C1 watch;
    watch.timestamp = 0x1122334455667788ULL;
    watch.trmlCID = Cid20;
    watch.watch = true;
    // The body is 8 + 20 + 1 = 29 bytes: the timestamp with its high byte first, the CID, then the
    // flag as a single byte.
    EXPECT_EQ(bodyOf(watch), hex("1122334455667788") + Cid20 + hex("01"));

    VELKLinkTcpMessage0x00C2 autoRecording;
    autoRecording.timestamp = 1;
    autoRecording.trmlCID = Cid20;
    autoRecording.cameraChannel = 3;
    autoRecording.record = true;
    autoRecording.recordingFormat = 2;
    autoRecording.recordingQuality = 131;
    autoRecording.recordingCondition = 4;
    // One byte per field after the CID, in the order channel, record flag, format, quality,
    // condition. Quality 131 is written as 0x83.
    EXPECT_EQ(bodyOf(autoRecording), hex("0000000000000001") + Cid20 + hex("0301028304"));

    VELKLinkTcpMessage0x00C7 recording;
    recording.timestamp = 1;
    recording.trmlCID = Cid20;
    recording.cameraChannel = 1;
    recording.record = false;
    recording.recordingFormat = 1;
    recording.recordingQuality = 130;
    // Same leading order as 0x00C2 but without a condition byte, so the body ends after the
    // quality, 130 or 0x82.
    EXPECT_EQ(bodyOf(recording), hex("0000000000000001") + Cid20 + hex("01000182"));

    // A short CID is written as held: neither filled up nor cut.
    VELKLinkTcpMessage0x00C1 shortCid;
    // The flag is left unset here, so the trailing 00 also pins its default of false. The body is
    // only 8 + 3 + 1 = 12 bytes.
    shortCid.timestamp = 1;
    shortCid.trmlCID = "ABC";
    EXPECT_EQ(bodyOf(shortCid), hex("0000000000000001") + "ABC" + hex("00"));
}

// No timestamp is set on the request, so the value in the body has to come from serialisation
// itself. Clock readings taken on either side of toBigEndianArray() bracket it, because the exact
// value cannot be known beforehand.
TEST(DataMessages, VideoTransmissionRequestStampsTheCurrentTime)
{
    VELKLinkTcpMessage0x00C6 request;
    request.trmlCID = Cid20;
    request.cameraChannel = 2;
    request.transport = true;
    request.videoQuality = 132;
    const quint64 before = VELKLinkMessageBase::timestamp();
    const QByteArray frameBytes = request.toBigEndianArray();
    const quint64 after = VELKLinkMessageBase::timestamp();
    EXPECT_EQ(VELKLinkBytes::readU16(frameBytes, 0), 0xCA11);
    EXPECT_EQ(VELKLinkBytes::readU16(frameBytes, 4), 0x00C6);
    // The body starts after 12 header bytes and is followed by 4 trailing bytes, hence the size
    // minus 16. What remains is 8 + 20 + 3 = 31 bytes.
    const QByteArray b = frameBytes.mid(12, frameBytes.size() - 16);
    ASSERT_EQ(b.size(), 31);
    const quint64 stamp = VELKLinkBytes::readU64(b, 0);
    // Both bounds are inclusive because all three readings may fall in the same clock tick.
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(b.mid(8, 20), Cid20);
    EXPECT_EQ(b.mid(28), hex("020184"));
}

// The datagram request takes its CID as a QString, unlike the TCP requests, and starts with 0xCA12
// instead of 0xCA11. Its payload follows a two-byte length word at bytes 28..29.
TEST(DataMessages, MavlinkRequest)
{
    VELKLinkUDPMessage0x00C0 request;
    request.trmlCID = QString::fromLatin1(Cid20);
    request.mavlinkData = filler(12);
    // The byte count is a field of its own beside the data, so the test sets both to 12. The body
    // is then 8 + 20 + 2 + 12 = 42 bytes.
    request.mavlinkDataBytes = 12;
    const QByteArray frameBytes = request.toBigEndianArray();
    EXPECT_EQ(VELKLinkBytes::readU16(frameBytes, 0), 0xCA12);
    EXPECT_EQ(VELKLinkBytes::readU16(frameBytes, 4), 0x00C0);
    const QByteArray b = frameBytes.mid(12, frameBytes.size() - 16);
    ASSERT_EQ(b.size(), 42);
    // The test sets no timestamp, so a non-zero value shows that one was filled in. Unlike the
    // 0x00C6 test, it is not compared with the clock.
    EXPECT_NE(VELKLinkBytes::readU64(b, 0), 0u);
    EXPECT_EQ(b.mid(8, 20), Cid20);
    EXPECT_EQ(b.mid(28, 2), hex("000c"));
    EXPECT_EQ(b.mid(30), filler(12));
}

// ---- TCP replies ----------------------------------------------------------------------

struct TcpCase
{
    const char *name;
    std::function<QString(const QByteArray &, bool *)> parse; // error text, validity
    QByteArray body;
    bool valid;
    QString text; // empty: not compared
};

// Hides the reply type behind one function signature so that different message classes can share a
// table. T needs a constructor taking a frame, plus isValid() and errString().
template<typename T> std::function<QString(const QByteArray &, bool *)> parser()
{
    return [](const QByteArray &f, bool *valid) {
        T m(f);
        *valid = m.isValid();
        // The lambda returns the text by value, so it outlives the local message.
        return m.errString();
    };
}

TEST(DataMessages, TcpReplyLengthRules)
{
    // The number in each name is the whole body size, 28 plus the filler. For 0x80C7 the sizes 33,
    // 41 and 51 are all accepted, while 32 is refused with a text that names 41. An error body has
    // 12 fixed bytes, the last of which counts the data after it: a count of 3 needs 15 bytes, so
    // 14 is refused.
    const QList<TcpCase> cases = {
        {"0x80C1 30", parser<VELKLinkTcpMessage0x80C1>(), body(Cid20, hex("0181")), true, {}},
        {"0x80C1 29", parser<VELKLinkTcpMessage0x80C1>(), body(Cid20, hex("01")), false, sizeText(29, 30)},
        {"0x80C1 31", parser<VELKLinkTcpMessage0x80C1>(), body(Cid20, hex("018100")), false,
         sizeText(31, 30)},
        {"0x80C2 34", parser<VELKLinkTcpMessage0x80C2>(), body(Cid20, filler(6)), true, {}},
        {"0x80C2 33", parser<VELKLinkTcpMessage0x80C2>(), body(Cid20, filler(5)), false, sizeText(33, 34)},
        {"0x80C6 32", parser<VELKLinkTcpMessage0x80C6>(), body(Cid20, filler(4)), true, {}},
        {"0x80C6 33", parser<VELKLinkTcpMessage0x80C6>(), body(Cid20, filler(5)), false, sizeText(33, 32)},
        {"0x80C7 33", parser<VELKLinkTcpMessage0x80C7>(), body(Cid20, filler(5)), true, {}},
        {"0x80C7 41", parser<VELKLinkTcpMessage0x80C7>(), body(Cid20, filler(13)), true, {}},
        {"0x80C7 51", parser<VELKLinkTcpMessage0x80C7>(), body(Cid20, filler(23)), true, {}},
        {"0x80C7 32", parser<VELKLinkTcpMessage0x80C7>(), body(Cid20, filler(4)), false, sizeText(32, 41)},
        {"0x80C8 30", parser<VELKLinkTcpMessage0x80C8>(), body(Cid20, filler(2)), true, {}},
        {"0x80C8 0", parser<VELKLinkTcpMessage0x80C8>(), QByteArray(), false, sizeText(0, 30)},
        {"0x80C9 32", parser<VELKLinkTcpMessage0x80C9>(), body(Cid20, filler(4)), true, {}},
        {"0x80C9 30", parser<VELKLinkTcpMessage0x80C9>(), body(Cid20, filler(2)), false, sizeText(30, 32)},
        {"0x80CA 30", parser<VELKLinkTcpMessage0x80CA>(), body(Cid20, filler(2)), true, {}},
        {"0x80CA 28", parser<VELKLinkTcpMessage0x80CA>(), body(Cid20, {}), false, sizeText(28, 30)},
        {"0x80CB 31", parser<VELKLinkTcpMessage0x80CB>(), body(Cid20, filler(3)), false, sizeText(31, 30)},
        {"error 12", parser<VELKLinkTcpMessageError>(), hex("0102030405060708000a0300"), true, {}},
        {"error 12+3", parser<VELKLinkTcpMessageError>(), hex("0102030405060708000a0303aabbcc"), true, {}},
        {"error 11", parser<VELKLinkTcpMessageError>(), hex("0102030405060708000a03"), false,
         QStringLiteral(
             "The actual length(11 bytes) of message body does not equal the expected length(12 bytes)")},
        {"error 12+2 of 3", parser<VELKLinkTcpMessageError>(), hex("0102030405060708000a0303aabb"), false,
         QStringLiteral(
             "The actual length(14 bytes) of message body does not equal the expected length(15 bytes)")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected result, so a parser that never wrote the flag
        // would fail the case.
        bool valid = !c.valid;
        // Every row is framed with ID 0x8000 whatever class parses it, so the accepted rows also
        // require that the classes do not insist on their own ID.
        const QString text = c.parse(frame(0x8000, c.body), &valid);
        EXPECT_EQ(valid, c.valid);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(text, c.text);
        }
    }
}

TEST(DataMessages, InvalidFrameKeepsTheBaseText)
{
    // The body has the accepted 30 bytes, so the refusal comes from the damaged frame and not from
    // the reply's own length rule. The frame-level text must survive instead of being replaced by
    // the body-length text.
    QByteArray f = frame(0x80C1, body(Cid20, hex("0181")));
    f[2] = char(0x7F); // length word no longer matches
    VELKLinkTcpMessage0x80C1 reply(f);
    EXPECT_FALSE(reply.isValid());
    EXPECT_TRUE(reply.errString().startsWith(QStringLiteral("message(0x80c1) specified-length")))
        << qPrintable(reply.errString());
    // An empty CID shows that no body fields were taken from a frame that failed its check.
    EXPECT_TRUE(reply.outputParameters().trmlCID.isEmpty());
}

TEST(DataMessages, TcpReplyFields)
{
    // The flag byte is 0x02, not 0x01, so this also pins that a non-zero value other than 1 reads
    // as true.
    const VELKLinkTcpMessage0x80C1 watch(frame(0x80C1, body(Cid16, hex("0281"))));
    ASSERT_TRUE(watch.isValid());
    EXPECT_EQ(watch.outputParameters().timestamp, 0x0102030405060708ULL);
    EXPECT_EQ(watch.outputParameters().trmlCID, Cid16); // all 20 bytes kept
    EXPECT_TRUE(watch.outputParameters().watch);
    EXPECT_EQ(watch.outputParameters().result, 0x81);

    // The reply repeats the five request fields in order and appends the result as a sixth byte,
    // giving 34 bytes.
    const VELKLinkTcpMessage0x80C2 autoRec(frame(0x80C2, body(Cid20, hex("020102830481"))));
    ASSERT_TRUE(autoRec.isValid());
    const auto a = autoRec.outputParameters();
    EXPECT_EQ(a.cameraChannel, 2);
    EXPECT_TRUE(a.record);
    EXPECT_EQ(a.recordingFormat, 2);
    EXPECT_EQ(a.recordingQuality, 0x83);
    EXPECT_EQ(a.recordingCondition, 4);
    EXPECT_EQ(a.result, 0x81);

    const VELKLinkTcpMessage0x80C6 video(frame(0x80C6, body(Cid20, hex("01008402"))));
    const auto v = video.outputParameters();
    EXPECT_EQ(v.cameraChannel, 1);
    EXPECT_FALSE(v.transport);
    EXPECT_EQ(v.videoQuality, 0x84);
    EXPECT_EQ(v.result, 2);

    // The last byte is read as the reason for the change, where the neighbouring 0x80C6 reply has
    // its result.
    const VELKLinkTcpMessage0x80C9 rec(frame(0x80C9, body(Cid20, hex("03018203"))));
    const auto r = rec.outputParameters();
    EXPECT_EQ(r.cameraChannel, 3);
    EXPECT_EQ(r.recordingFormat, 1);
    EXPECT_EQ(r.recordingQuality, 0x82);
    EXPECT_EQ(r.recordingChangedReason, 3);

    const VELKLinkTcpMessage0x80CB state(frame(0x80CB, body(Cid20, hex("0204"))));
    EXPECT_EQ(state.outputParameters().cameraChannel, 2);
    EXPECT_EQ(state.outputParameters().cameraState, 4);

    // Error replies carry no CID: the two-byte type follows the timestamp directly, then the code,
    // then the data count. Here abcd is the type, 07 the code, and 02 announces the two bytes
    // eeff.
    const VELKLinkTcpMessageError error(frame(0x8000, hex("0102030405060708abcd0702eeff")));
    ASSERT_TRUE(error.isValid());
    EXPECT_EQ(error.outputParameters().errorType, 0xABCD);
    EXPECT_EQ(error.outputParameters().errorCode, 7);
    EXPECT_EQ(error.outputParameters().errorData, hex("eeff"));
}

// Duration sits at bytes 33..40 whenever the body holds them.
TEST(DataMessages, RecordingReplyDuration)
{
    // The 7-byte row is the boundary: the body has 40 bytes, one short of a full duration, and the
    // reply stays valid with duration 0 instead of using the partial value.
    const struct
    {
        int extra; // bytes after the result
        quint64 duration;
    } cases[] = {{0, 0}, {7, 0}, {8, 0x1112131415161718ULL}, {18, 0x1112131415161718ULL}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.extra);
        QByteArray rest = hex("0101028381");
        // left() gives at most the 8 duration bytes, and anything beyond them is padded with 0x55.
        // For 18 that is 8 + 10 bytes, a 51-byte body, and the padding must not alter the
        // duration.
        rest += hex("1112131415161718").left(c.extra) + QByteArray(qMax(0, c.extra - 8), '\x55');
        const VELKLinkTcpMessage0x80C7 reply(frame(0x80C7, body(Cid20, rest)));
        ASSERT_TRUE(reply.isValid());
        const auto out = reply.outputParameters();
        EXPECT_EQ(out.cameraChannel, 1);
        EXPECT_TRUE(out.record);
        EXPECT_EQ(out.recordingFormat, 2);
        EXPECT_EQ(out.recordingQuality, 0x83);
        EXPECT_EQ(out.result, 0x81);
        EXPECT_EQ(out.duration, c.duration);
    }
}

// ---- datagrams ------------------------------------------------------------------------

TEST(DataMessages, MavlinkDatagram)
{
    // The length word must equal the number of bytes after it exactly, so one byte too few and one
    // too many both fail. A body under 30 bytes cannot hold the word at all and gets a different
    // text. In the refused rows dataBytes is not read.
    const struct
    {
        const char *name;
        QByteArray body;
        bool valid;
        QString text;
        int dataBytes;
    } cases[] = {
        {"empty data", body(Cid20, hex("0000")), true, {}, 0},
        {"12 bytes", body(Cid20, hex("000c") + filler(12)), true, {}, 12},
        {"9 of 10", body(Cid20, hex("000a") + filler(9)), false,
         QStringLiteral(
             "The actual length(9 bytes) of mavlink data does not match the specified length(10 bytes)"),
         0},
        {"11 of 10", body(Cid20, hex("000a") + filler(11)), false,
         QStringLiteral(
             "The actual length(11 bytes) of mavlink data does not match the specified length(10 bytes)"),
         0},
        {"29 bytes", body(Cid20, hex("00")), false,
         QStringLiteral("MAVLink pushing message error, the message body is lacking of data!"), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const VELKLinkUdpMessage0x80C0 m(frame(0x80C0, c.body, 0xCA12));
        EXPECT_EQ(m.isValid(), c.valid);
        if (!c.valid) {
            EXPECT_EQ(m.errString(), c.text);
            // A refused datagram must not expose the bytes that did arrive, such as the 9 of 10.
            EXPECT_TRUE(m.mavlinkData().isEmpty());
            continue;
        }
        EXPECT_EQ(m.mavlinkData(), filler(c.dataBytes));
        EXPECT_EQ(m.mavlinkDataBytes(), c.dataBytes);
        EXPECT_EQ(m.timestamp(), 0x0102030405060708ULL);
        EXPECT_EQ(m.cid(), QString::fromLatin1(Cid20));
        const auto out = m.outputParameters();
        EXPECT_EQ(out.trmlCID, Cid20);
        EXPECT_EQ(out.mavlinkData, filler(c.dataBytes));
    }
}

TEST(DataMessages, VideoDatagram)
{
    // Compared character for character, including the spelling "lenght" and the double space, so
    // changing the wording here alone would make the mismatch rows fail.
    const QString mismatch = QStringLiteral(
        "The actual lenght(%1 Bytes) of video data does not match  specified length(%2 Bytes).");
    // The fixed part is 32 bytes: the 28 common ones, channel, format and a two-byte length, where
    // 03e8 is 1000. A length of 0 is valid only when no data follows, as the last row shows.
    const struct
    {
        const char *name;
        QByteArray body;
        bool valid;
        QString text;
        int dataBytes;
    } cases[] = {
        {"empty video", body(Cid20, hex("01010000")), true, {}, 0},
        {"1000 bytes", body(Cid20, hex("010103e8") + filler(1000)), true, {}, 1000},
        {"31 bytes", body(Cid20, hex("010100")), false,
         QStringLiteral("The data of message is error: lack of data"), 0},
        {"999 of 1000", body(Cid20, hex("010103e8") + filler(999)), false, mismatch.arg(999).arg(1000), 0},
        {"5 of 0", body(Cid20, hex("01010000") + filler(5)), false, mismatch.arg(5).arg(0), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const VELKLinkUdpMessage0x80C1 m(frame(0x80C1, c.body, 0xCA12));
        EXPECT_EQ(m.isValid(), c.valid);
        if (!c.valid) {
            EXPECT_EQ(m.errString(), c.text);
            continue;
        }
        EXPECT_EQ(m.cameraChannel(), 1);
        EXPECT_EQ(m.format(), 1);
        EXPECT_EQ(m.videoDataBytes(), c.dataBytes);
        EXPECT_EQ(m.videoData(), filler(c.dataBytes));
        EXPECT_EQ(m.timestamp(), 0x0102030405060708ULL);
        const auto out = m.outputParameters();
        EXPECT_EQ(out.trmlCID, Cid20);
        EXPECT_EQ(out.videoData, filler(c.dataBytes));
    }
}

TEST(DataMessages, NetworkInfoDatagram)
{
    // Sixteen bytes, one more than the message takes, so that left() can cut a body that is too
    // short, exact or too long from the same data.
    const QByteArray fields = hex("0205000b4301cc000100a1b2c3d4e5f6");
    // The sizes on either side of the only accepted one tested, 43. Subtracting the 28 common
    // bytes leaves 14 or 16 field bytes.
    for (int size : {42, 44}) {
        SCOPED_TRACE(size);
        const VELKLinkUdpMessage0x80C2 m(
            frame(0x80C2, body(Cid20, (fields + hex("00")).left(size - 28)), 0xCA12));
        EXPECT_FALSE(m.isValid());
        EXPECT_EQ(m.errString(), QStringLiteral("The data of message is error!"));
    }
    // Fifteen field bytes, so the final f6 is dropped. Port, network type, roaming, RSSI and
    // quality take one byte each, then MCC, MNC and LAC two each and the cell ID four, high byte
    // first: 5 + 6 + 4 = 15.
    const VELKLinkUdpMessage0x80C2 m(frame(0x80C2, body(Cid16, fields.left(15)), 0xCA12));
    ASSERT_TRUE(m.isValid()) << qPrintable(m.errString());
    // cid() stops at the first zero byte, whereas the output parameters of this message keep the
    // padding.
    EXPECT_EQ(m.cid(), QStringLiteral("TRML-SHORT-00016"));
    EXPECT_EQ(m.outputParameters().trmlCID, Cid16); // raw 20 bytes
    EXPECT_EQ(m.port(), 2);
    EXPECT_EQ(m.networkType(), 5);
    EXPECT_FALSE(m.roamStatus());
    EXPECT_EQ(m.rssi(), 11);
    EXPECT_EQ(m.quality(), 0x43);
    EXPECT_EQ(m.mcc(), 0x01CC);
    EXPECT_EQ(m.mnc(), 0x0001);
    EXPECT_EQ(m.lac(), 0x00A1);
    EXPECT_EQ(m.cellID(), 0xB2C3D4E5u);
}

// The datagrams read the CID as text up to its first zero byte.
TEST(DataMessages, ShortCidInDatagrams)
{
    const VELKLinkUdpMessage0x80C0 mavlink(frame(0x80C0, body(Cid16, hex("0000")), 0xCA12));
    EXPECT_EQ(mavlink.cid(), QStringLiteral("TRML-SHORT-00016"));
    // For 0x80C0 and 0x80C1 the output parameters hold the shortened 16 bytes as well, unlike
    // 0x80C2, which returns all 20. Code comparing CIDs across message types has to allow for that
    // difference.
    EXPECT_EQ(mavlink.outputParameters().trmlCID, QByteArrayLiteral("TRML-SHORT-00016"));
    const VELKLinkUdpMessage0x80C1 video(frame(0x80C1, body(Cid16, hex("00000000")), 0xCA12));
    EXPECT_EQ(video.cid(), QStringLiteral("TRML-SHORT-00016"));
    EXPECT_EQ(video.outputParameters().trmlCID, QByteArrayLiteral("TRML-SHORT-00016"));
}
