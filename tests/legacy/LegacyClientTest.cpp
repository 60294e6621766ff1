// The first-generation link client: its frames, its texts and size rules,
// its managers' look-ups, and the device id's sources and fall-back.
#include "LegacyDeviceId.h"
#include "LegacyLinkDevice.h"
#include "LegacyLinkGlobal.h"
#include "LegacyLinkManager.h"
#include "LegacyLinkMessage.h"
#include "LegacyLinkMessageFactory.h"

#include "qt_log_capture.h"
#include "qt_printers.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using legacy::v1::VELKLinkMessage;

namespace {

// Checks the first-generation client's pieces that need no socket: building and parsing frames,
// the texts for error codes, payload size limits, device look-ups and renames, and the choice of a
// device id. Frames are compared with literal bytes, so a change of field order or width shows at
// once. The parsing tests feed one buffer repeatedly to takeFrame, which removes what it has used
// and leaves the rest for the next call. Refusals are checked by their warnings as well as their
// return values, through a log capture that lives as long as its scope.
QByteArray hex(const char *text)
{
    // fromHex skips characters that are not hex digits, so the expected bytes can be grouped by
    // field with spaces.
    return QByteArray::fromHex(text);
}

TEST(LegacyFrame, WritesTheLayoutBigEndian)
{
    // The length field counts the whole frame: 16 bytes of overhead and 2 of body make 18, written
    // as 0012.
    VELKLinkMessage tcp(VELKLinkMessage::TcpStartWord, 0x0092, hex("0102"));
    tcp.serial = 0x1234;
    tcp.flagA = 0xA5A5;
    tcp.flags = 0x0002;
    const QByteArray frame = tcp.toBytes();
    //           start length id   serial flagA flags body  crc  end
    EXPECT_EQ(frame, hex("ca11 0012 0092 1234 a5a5 0002 0102 23f5 0d0a"));
    EXPECT_TRUE(tcp.isProtected());

    // With no body the frame is overhead alone, so its length field reads 0010, which is 16.
    const QByteArray udp = VELKLinkMessage(VELKLinkMessage::UdpStartWord, 0x0093, {}).toBytes();
    EXPECT_EQ(udp.left(4), hex("ca12 0010"));
    EXPECT_EQ(udp.size(), VELKLinkMessage::FrameOverhead);
}

TEST(LegacyFrame, ReadsWhatItWritesOneFrameAtATime)
{
    VELKLinkMessage first(VELKLinkMessage::TcpStartWord, 0x8092, hex("00"));
    first.serial = 7;
    // A body of 300 bytes makes a frame of 316, or 0x013C. Both length bytes are then in use, and
    // reading them in the wrong order would not go unnoticed.
    VELKLinkMessage second(VELKLinkMessage::TcpStartWord, 0x8010, QByteArray(300, 'x'));
    const QByteArray wire = first.toBytes() + second.toBytes();

    // Two frames in one read, then the second arriving a byte at a time.
    QByteArray buffer = wire;
    VELKLinkMessage message;
    ASSERT_EQ(VELKLinkMessage::takeFrame(buffer, message), VELKLinkMessage::Frame);
    EXPECT_EQ(message.messageId, 0x8092);
    EXPECT_EQ(message.serial, 7);
    EXPECT_EQ(message.body, hex("00"));
    ASSERT_EQ(VELKLinkMessage::takeFrame(buffer, message), VELKLinkMessage::Frame);
    EXPECT_EQ(message.messageId, 0x8010);
    EXPECT_EQ(message.body, QByteArray(300, 'x'));
    EXPECT_TRUE(buffer.isEmpty());
    // An empty buffer is no error: it asks for more, as a frame that has only begun does.
    EXPECT_EQ(VELKLinkMessage::takeFrame(buffer, message), VELKLinkMessage::NeedMore);

    const QByteArray secondBytes = second.toBytes();
    // NeedMore must leave the buffer as it was, since the loop keeps adding to the same one. The
    // frame has 316 bytes: the loop supplies 315, and the last one, added after it, completes the
    // frame.
    for (int i = 0; i < secondBytes.size() - 1; ++i) {
        buffer.append(secondBytes.at(i));
        ASSERT_EQ(VELKLinkMessage::takeFrame(buffer, message), VELKLinkMessage::NeedMore) << i;
    }
    buffer.append(secondBytes.back());
    EXPECT_EQ(VELKLinkMessage::takeFrame(buffer, message), VELKLinkMessage::Frame);
}

TEST(LegacyFrame, RefusesWhatIsNotAFrame)
{
    // Three body bytes make a frame of 19: the header takes offsets 0 to 11, the body 12 to 14,
    // the check word 15 and 16, the end word 17 and 18.
    const QByteArray good = VELKLinkMessage(VELKLinkMessage::TcpStartWord, 0x0092, hex("0a0b0c")).toBytes();
    // Works on a copy, so each case differs from the good frame in a single byte.
    const auto changed = [&](int at, char value) {
        QByteArray bytes = good;
        bytes[at] = value;
        return bytes;
    };
    struct Case
    {
        const char *name;
        QByteArray bytes;
        const char *error;
    };
    // A length of 4 less the 16 bytes of overhead gives the -12 in the error. That case holds just
    // 6 bytes and is still Bad, not NeedMore: an impossible length is refused as soon as it can be
    // read. Offsets 12 and 13 lie in the body, so changing either makes the check word that was
    // computed for the old body fail.
    const Case cases[] = {
        {"start word", changed(0, 0x00), "Find a bad packet: start 0x0011"},
        {"length below a header", hex("ca11 0004 0000"), "Find a bad packet: start 0xca11, body length -12"},
        {"end word", changed(good.size() - 1, 0x0B), "end 0x0d0b"},
        {"check word", changed(12, 0x00), "Bad check word"},
        {"body byte", changed(13, 0x00), "Bad check word"},
    };
    for (const Case &c : cases) {
        QByteArray buffer = c.bytes;
        VELKLinkMessage message;
        QString error;
        EXPECT_EQ(VELKLinkMessage::takeFrame(buffer, message, &error), VELKLinkMessage::Bad) << c.name;
        EXPECT_TRUE(error.contains(QLatin1String(c.error))) << c.name << ": " << error.toStdString();
        // A bad frame costs the whole buffer; the parser does not look for a later start word in
        // it.
        EXPECT_TRUE(buffer.isEmpty()) << c.name;
    }
    // A length the buffer does not hold yet is waited for, never read past.
    QByteArray longer = hex("ca11 ffff 0092");
    VELKLinkMessage message;
    EXPECT_EQ(VELKLinkMessage::takeFrame(longer, message), VELKLinkMessage::NeedMore);
    // All 6 bytes stay in place, ready for the rest of the 65535 announced.
    EXPECT_EQ(longer.size(), 6);
}

TEST(LegacyTexts, LoginAndKeyExchangeFailures)
{
    using G = legacy::VELKLinkGlobal;
    // Codes 1 to 10 have a text of their own. The neighbours on both sides, 0 and 11, and a
    // negative code get the general text with the number in it.
    const std::pair<int, const char *> logins[] = {
        {1, "密码或账号错误"},
        {2, "登录失败次数过多"},
        {3, "注册错误"},
        {4, "手机注册失败"},
        {5, "邮箱注册失败"},
        {6, "注册验证码不匹配"},
        {7, "修改密码验证码不匹配"},
        {8, "忘记密码修改密码失败"},
        {9, "断线重连失败"},
        {10, "自动登录失败，令牌失效，请尝试手动登录"},
        {0, "未知错误, 错误代码0"},
        {11, "未知错误, 错误代码11"},
        {-1, "未知错误, 错误代码-1"},
    };
    for (const auto &[code, text] : logins) {
        EXPECT_EQ(G::loginFailureText(code), QString::fromUtf8(text)) << code;
    }
    // A code without a text, such as 41, gives an empty string here and not a general message, so
    // a caller can tell that it has to show the number itself.
    const std::pair<int, const char *> exchanges[] = {
        {40, "无法协商出密钥"}, {42, "证书已损坏，包含未正确验证的签名等"},
        {71, "密钥协商失败"},   {86, "无效的重连"},
        {109, "缺失扩展项"},    {41, ""},
    };
    for (const auto &[code, text] : exchanges) {
        EXPECT_EQ(G::keyExchangeFailureText(code), QString::fromUtf8(text)) << code;
    }
}

TEST(LegacyFactory, PayloadSizesTheUdpLinkCarries)
{
    using F = legacy::VELKLinkMessageFactoryUdp;
    QtLogCapture warnings(QtWarningMsg);
    // Both ends of the range are accepted, 8 and 280; the next values outward, 7 and 281, are
    // refused below.
    for (int size : {8, 9, 279, 280}) {
        EXPECT_TRUE(F::mavlinkPayloadAccepted(size)) << size;
    }
    for (int size : {0, 7, 281, 2000}) {
        EXPECT_FALSE(F::mavlinkPayloadAccepted(size)) << size;
    }
    // Unlike the mavlink check, this one takes a size of 0.
    for (int size : {0, 1, 1400}) {
        EXPECT_TRUE(F::videoPayloadAccepted(size)) << size;
    }
    EXPECT_FALSE(F::videoPayloadAccepted(1401));
    // One warning for each refusal: four mavlink sizes, then one video size. The video warning is
    // therefore the fifth, at index 4.
    EXPECT_EQ(warnings.size(), 5);
    EXPECT_TRUE(warnings.messages().at(0).startsWith(QStringLiteral("The length of mavlink data is error!")));
    EXPECT_TRUE(warnings.messages().at(4).startsWith(QStringLiteral("The length of video data is error!")));
}

TEST(LegacyDevice, EverySetterAnnouncesEvenAnUnchangedValue)
{
    legacy::VELKLinkDevice device(legacy::VELKLinkDeviceInformation{"Velk", "X1", "north", "00AB", true});
    EXPECT_EQ(device.deviceRemark(), QStringLiteral("north"));
    EXPECT_TRUE(device.deviceStatus());
    QSignalSpy remark(&device, &legacy::VELKLinkDevice::deviceRemarkChanged);
    QSignalSpy status(&device, &legacy::VELKLinkDevice::deviceStatusChanged);
    // Sets the remark the device already has. A setter that skipped equal values would leave the
    // spies empty.
    device.setDeviceRemark(QStringLiteral("north"));
    device.setDeviceStatus(true);
    ASSERT_EQ(remark.count(), 1);
    EXPECT_EQ(remark.at(0).at(0).toString(), QStringLiteral("north"));
    EXPECT_EQ(status.count(), 1);
}

TEST(LegacyManager, LooksDevicesUpAndRefusesLongRemarks)
{
    legacy::VELKLinkManager manager;
    // With an empty list, index -1 has an answer of its own, while 0 is simply out of range and
    // gives an empty string.
    EXPECT_EQ(manager.getCIDByIndex(-1), QStringLiteral("Have no device"));
    EXPECT_EQ(manager.getCIDByIndex(0), QString());
    legacy::VELKLinkDevice a(legacy::VELKLinkDeviceInformation{{}, {}, "north", "00AB", true});
    legacy::VELKLinkDevice b(legacy::VELKLinkDeviceInformation{{}, {}, "south", "00CD", false});
    manager.linkDeviceManager()->setDevices({&a, &b});
    EXPECT_EQ(manager.getCIDByIndex(1), QStringLiteral("00CD"));
    EXPECT_EQ(manager.getCIDByIndex(2), QString());
    EXPECT_EQ(manager.getCIDByIndex(-2), QString());
    EXPECT_EQ(manager.getDeviceNameByCid(QStringLiteral("00AB")), QStringLiteral("north"));
    // Ids are compared with their case, and an id that is not found gives the text ERROR, not an
    // empty string.
    EXPECT_EQ(manager.getDeviceNameByCid(QStringLiteral("00ab")), QStringLiteral("ERROR"));
    EXPECT_EQ(manager.devicesNames(), (QStringList{"north", "south"}));
    EXPECT_EQ(manager.linkDeviceManager()->getCidByRemark(QStringLiteral("south")), QStringLiteral("00CD"));

    QSignalSpy rename(&manager, &legacy::VELKLinkManager::renameDeviceRequest);
    // 24 bytes pass, 25 do not; eight Chinese characters are 24 bytes.
    EXPECT_TRUE(manager.renameDevice(QStringLiteral("00AB"), QString(24, QLatin1Char('n'))));
    EXPECT_TRUE(manager.renameDevice(QStringLiteral("00AB"), QString::fromUtf8("北北北北北北北北")));
    // The capture starts after the two accepted names, so it counts the warnings of the refusals
    // alone.
    QtLogCapture warnings(QtWarningMsg);
    EXPECT_FALSE(manager.renameDevice(QStringLiteral("00AB"), QString(25, QLatin1Char('n'))));
    EXPECT_FALSE(manager.renameDevice(QStringLiteral("00AB"), QString::fromUtf8("北北北北北北北北n")));
    // A refused name sends no request: the count stays at the two accepted ones.
    EXPECT_EQ(rename.count(), 2);
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_EQ(warnings.messages().at(0), QStringLiteral("修改终端描述失败，描述太长（超过24字节）"));
}

TEST(LegacyDeviceId, TheProcessorsSerialElseTheTime)
{
    using Id = legacy::LegacyDeviceId;
    // A constant clock makes the fall-back value one that can be compared.
    const auto now = [] { return qint64(1700000000123); };
    const auto none = [] { return QByteArray(); };
    const auto text = [](const char *t) { return [t] { return QByteArray(t); }; };
    const auto signature = [](quint64 v) { return [v] { return v; }; };
    struct Case
    {
        const char *name;
        Id::Sources sources;
        quint64 expected;
    };
    // The sources are tried in the order they are listed. A processor value of 0 counts as no
    // answer. The command's output is read past its heading, with trailing blanks and doubled
    // carriage returns ignored. From the product serial the separators are dropped and the first
    // 16 hex digits kept, so the final 0011 does not count. Text that is not hex, or is zeros
    // throughout, moves on to the next source, and a null function is passed over like an empty
    // answer.
    const Case cases[] = {
        {"the processor answers",
         {signature(0xBFEBFBFF000906EAULL), text("ProcessorId\r\n1\r\n"), text("2"), now},
         0xBFEBFBFF000906EAULL},
        {"the command's output",
         {signature(0), text("ProcessorId  \r\r\nBFEBFBFF000806EC  \r\r\n"), text("2"), now},
         0xBFEBFBFF000806ECULL},
        {"the product serial",
         {signature(0), none, text("0123-4567 89ab cdef 0011\n"), now},
         0x0123456789abcdefULL},
        {"a serial that is no number",
         {signature(0), text("ProcessorId\r\nXYZ\r\n"), text("To Be Filled By O.E.M."), now},
         1700000000123ULL},
        {"a serial of zeros",
         {signature(0), text("ProcessorId\r\n0000\r\n"), text("0000-0000"), now},
         1700000000123ULL},
        {"nothing", {nullptr, nullptr, nullptr, now}, 1700000000123ULL},
    };
    for (const Case &c : cases) {
        QtLogCapture warnings(QtWarningMsg);
        EXPECT_EQ(Id::deviceId(c.sources), c.expected) << c.name;
        const bool fellBack = c.expected == 1700000000123ULL;
        // The warning belongs to the fall-back alone; an id found in a source is taken silently.
        ASSERT_EQ(warnings.size(), fellBack ? 1 : 0) << c.name;
        if (fellBack) {
            EXPECT_EQ(warnings.messages().at(0),
                      QStringLiteral("Can not get the serial number of cpu, the device id will be same as "
                                     "current timestamp."));
        }
    }

    // This machine: an id of its own or the time, never 0.
    EXPECT_NE(Id::deviceId(), 0u);
}

} // namespace
