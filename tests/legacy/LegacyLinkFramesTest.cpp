// The first-generation client's frames against a table computed by an
// independent implementation (testdata/make_legacy_frames.py, Python's
// cryptography package): the key exchange, protected bodies both ways on
// both links, the check word; then the dispatch of every message id, and a
// whole run against a server on loopback that replays the table: login,
// the device list and the socket check after it, the requests, and the UDP
// login after the TCP login's hand-over.
#include "LegacyLinkClient.h"
#include "LegacyLinkGlobal.h"
#include "LegacyLinkMessage.h"
#include "LegacyLinkMessageFactory.h"
#include "VELKOpenSSLInterface.h"

#include "free_port.h"
#include "peer_datagrams.h"
#include "qt_log_capture.h"
#include "qt_printers.h"
#include "qt_wait.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <memory>

using legacy::VELKLinkGlobal;
using legacy::VELKLinkMessageFactory;
using legacy::VELKLinkMessageFactoryTcp;
using legacy::VELKLinkMessageFactoryUdp;
using legacy::v1::VELKLinkMessage;

namespace {

// Replays recorded frames through the client's message factories and through real clients on
// loopback sockets. Small helpers read the table: frame() finds a row, hexField() turns a field
// into bytes, and messageOf() rebuilds the message to be sealed. An exchange can match recorded
// bytes because the clock and the key pair are replaced by the table's; the pair must go in after
// the request, which makes a fresh one, and before the answer is taken. ReplayServer plays the
// other end with the same keys swapped. Host, port, certificate and application key are shared
// static settings, set and restored around each test.
const QString Script = QStringLiteral(KESTROW_SOURCE_DIR "/tests/legacy/testdata/make_legacy_frames.py");
const QString Table = QStringLiteral(KESTROW_SOURCE_DIR "/tests/legacy/testdata/legacy-frames.json");
// The upper limit of a single wait in milliseconds; a wait ends as soon as its condition holds.
constexpr int WaitMs = 10000;

const QJsonObject &table()
{
    // Read once, at the first call, and kept for the whole run, so the reference returned stays
    // valid. If the file cannot be opened or parsed the object is empty, and SetUp stops each test
    // on that.
    static const QJsonObject loaded = [] {
        QFile file(Table);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return one.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << Table.toStdString();
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return loaded;
}

QByteArray hexField(const QJsonObject &object, const char *name)
{
    // A field that is not there is reported here by name, and empty bytes are returned, so the
    // comparison that uses them will usually fail as well.
    EXPECT_TRUE(object.contains(QLatin1String(name))) << name;
    return QByteArray::fromHex(object.value(QLatin1String(name)).toString().toLatin1());
}

QByteArray text(const char *name)
{
    // Unlike hexField(), this reports nothing for an unknown name: the result is just empty.
    return table().value(QLatin1String(name)).toString().toUtf8();
}

QByteArray certificate()
{
    // Taken from the source tree, not from the table. SetUp installs it as the server's
    // certificate before any exchange is run.
    QFile file(QStringLiteral(KESTROW_SOURCE_DIR "/cloud/link/cer/velk-as-101-server.cer"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

QJsonObject frame(const char *name)
{
    // The first row with the name wins, so names in the table have to be unique to be reached.
    for (const QJsonValue &value : table().value(QStringLiteral("frames")).toArray()) {
        if (value.toObject().value(QStringLiteral("name")).toString() == QLatin1String(name)) {
            return value.toObject();
        }
    }
    // The test goes on with an empty object; a hexField() call on it then reports the absent field
    // too.
    ADD_FAILURE() << "no frame " << name;
    return {};
}

// A link's keys from the table; `server` swaps them into the server's view.
bool installKeys(VELKLinkMessageFactory &factory, const char *link, bool server)
{
    // The key names follow from the link: "tcp" reads tcpKeys and "udp" reads udpKeys.
    const QJsonObject keys = table().value(QLatin1String(link) + QStringLiteral("Keys")).toObject();
    // The table names the keys from the client's side. setSessionKeys takes the sending pair first
    // and the receiving pair second, so the server is given them the other way round: what the
    // client seals with sendKey, the server opens with sendKey.
    return server ? factory.setSessionKeys(hexField(keys, "receiveKey"), hexField(keys, "receiveIv"),
                                           hexField(keys, "sendKey"), hexField(keys, "sendIv"))
                  : factory.setSessionKeys(hexField(keys, "sendKey"), hexField(keys, "sendIv"),
                                           hexField(keys, "receiveKey"), hexField(keys, "receiveIv"));
}

// The client's side of a link's exchange as the table has it: the request
// (whose random number the clock gives), then the table's key pair in place
// of the fresh one.
void prepareExchange(VELKLinkMessageFactory &factory, const char *link)
{
    // Read as a 64-bit number, the type the clock returns.
    const qint64 random =
        table().value(QLatin1String(link) + QStringLiteral("Random")).toVariant().toLongLong();
    // The clock must be set before the request is built, since the request takes its random number
    // from it and the recorded answer belongs to that number.
    factory.setClock([random] { return random; });
    // Called for its effect on the factory, which remembers the request an answer has to match;
    // the request itself is not sent anywhere.
    factory.keyExchangeRequest();
    QByteArray x, y;
    // Comes after the request, because the request makes a fresh key pair that would replace this
    // one. The coordinates returned in x and y are not needed here. A failed ASSERT leaves this
    // helper but not the test that called it.
    ASSERT_TRUE(factory.openSSLInterface()->setKeyPairFromPem(
        table().value(QLatin1String(link) + QStringLiteral("ClientKeyPem")).toString().toLatin1(), x, y));
}

VELKLinkMessage messageOf(const QJsonObject &row)
{
    // Any link other than "tcp" is taken as UDP. The body is the plain one: sealing it is left to
    // the factory under test, and flagA keeps the message's own default.
    VELKLinkMessage message(row.value(QStringLiteral("link")).toString() == QLatin1String("tcp")
                                ? VELKLinkMessage::TcpStartWord
                                : VELKLinkMessage::UdpStartWord,
                            quint16(row.value(QStringLiteral("id")).toInt()), hexField(row, "plainBody"));
    message.serial = quint16(row.value(QStringLiteral("serial")).toInt());
    message.flags = quint16(row.value(QStringLiteral("flags")).toInt());
    return message;
}

class LegacyLinkFrames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Lets a signal spy store arguments of this enum type, which the video quality signals
        // carry.
        qRegisterMetaType<VELKLinkGlobal::LinkEnumVideoQuality>();
        // An ASSERT in SetUp keeps the test body from running, so an unreadable table gives one
        // clear failure and not a long row of them.
        ASSERT_FALSE(table().isEmpty());
        legacy::VELKLinkEditionControl::setServerCertificate(certificate());
        legacy::VELKLinkEditionControl::setApplicationKey(text("applicationKey"));
    }
    void TearDown() override
    {
        // These settings are static and outlive the test, so they are put back; otherwise a later
        // test in the same process would inherit this certificate, key and the port of a server
        // that is gone.
        legacy::VELKLinkEditionControl::setServerCertificate({});
        legacy::VELKLinkEditionControl::setApplicationKey({});
        legacy::VELKLinkEditionControl::setServerHost(QStringLiteral("127.0.0.1"));
        legacy::VELKLinkEditionControl::setServerPort(legacy::VELKLinkEditionControl::DefaultServerPort);
    }
};

TEST_F(LegacyLinkFrames, SealedAndOpenedAsTheIndependentTable)
{
    VELKLinkMessageFactoryTcp tcp;
    VELKLinkMessageFactoryUdp udp;
    // Both factories need their request on record before the loop, or the exchange answers in the
    // table would be refused as belonging to no request.
    prepareExchange(tcp, "tcp");
    prepareExchange(udp, "udp");
    QSignalSpy tcpKeyed(&tcp, &VELKLinkMessageFactory::keyExchangedSuccessfully);
    QSignalSpy udpKeyed(&udp, &VELKLinkMessageFactory::keyExchangedSuccessfully);

    // The order of the rows matters: session keys come from dispatching a link's exchange answer,
    // so that row has to stand before the link's protected frames.
    for (const QJsonValue &value : table().value(QStringLiteral("frames")).toArray()) {
        const QJsonObject row = value.toObject();
        SCOPED_TRACE(row.value(QStringLiteral("name")).toString().toStdString());
        // The two branches have different types; casting one to the base lets the other convert to
        // it, and the reference binds to the factory itself, not to a copy.
        VELKLinkMessageFactory &factory = row.value(QStringLiteral("link")).toString() == QLatin1String("tcp")
                                              ? static_cast<VELKLinkMessageFactory &>(tcp)
                                              : udp;
        const QByteArray wire = hexField(row, "wire");
        if (row.value(QStringLiteral("direction")).toString() == QLatin1String("toServer")) {
            // Compares the complete frame, so the header, the sealed body, the check word and the
            // end word must agree with the table.
            EXPECT_EQ(factory.seal(messageOf(row)), wire);
            continue;
        }
        // The way in: one whole frame, its check word and end word checked,
        // then opened (and the exchange's answer taken).
        QByteArray buffer = wire;
        VELKLinkMessage received;
        QString error;
        ASSERT_EQ(VELKLinkMessage::takeFrame(buffer, received, &error), VELKLinkMessage::Frame)
            << error.toStdString();
        ASSERT_TRUE(factory.open(received));
        EXPECT_EQ(received.body, hexField(row, "plainBody"));
        // Opening also corrects the length field to that of the plain frame. A protected body of 1
        // byte travels in a frame of 33 bytes, and after opening the length reads 17.
        EXPECT_EQ(received.length, VELKLinkMessage::FrameOverhead + received.body.size());
        if (received.messageId == VELKLinkMessageFactory::KeyExchangeAnswer) {
            // Taking this answer is what gives the factory its session keys; rows after it depend
            // on that.
            EXPECT_TRUE(factory.dispatch(received));
        }
    }
    // The table holds one exchange answer for each link, and a second signal would mean that the
    // keys were replaced on the way.
    EXPECT_EQ(tcpKeyed.count(), 1);
    EXPECT_EQ(udpKeyed.count(), 1);
}

TEST_F(LegacyLinkFrames, BodiesAreWrittenAsTheTable)
{
    using G = VELKLinkGlobal;
    const QByteArray key = text("applicationKey");
    // The table writes the id as hex text, hence base 16.
    const quint64 deviceId = text("deviceId").toULongLong(nullptr, 16);
    const QByteArray auToken = hexField(table(), "auToken");
    const QByteArray exToken = hexField(table(), "exToken");
    const QString cid = QString::fromUtf8(text("cid"));
    // The body builders are static and are given everything they need, so the plain layout can be
    // checked without keys, a clock or a connection.
    EXPECT_EQ(VELKLinkMessageFactoryTcp::loginBody(key, G::LoginTypeNormal, 0, deviceId,
                                                   QStringLiteral("alice@example.com"),
                                                   QStringLiteral("alice-pass")),
              hexField(frame("login"), "plainBody"));
    EXPECT_EQ(VELKLinkMessageFactoryTcp::tokenLoginBody(key, deviceId, auToken),
              hexField(frame("automatic login"), "plainBody"));
    EXPECT_EQ(VELKLinkMessageFactoryTcp::renameDeviceBody(cid, QString::fromUtf8("北区二号")),
              hexField(frame("rename"), "plainBody"));
    EXPECT_EQ(VELKLinkMessageFactoryTcp::changeVideoQualityBody(cid, G::VideoQualitySD),
              hexField(frame("video quality"), "plainBody"));
    EXPECT_EQ(VELKLinkMessageFactoryUdp::loginBody(exToken, auToken),
              hexField(frame("udp login"), "plainBody"));

    // The exchange offers the table's client point.
    for (const char *link : {"tcp", "udp"}) {
        QByteArray x, y;
        VELKOpenSSLInterface crypto;
        // Here x and y are the result that counts: the coordinates of the public point that
        // belongs to the table's private key.
        ASSERT_TRUE(crypto.setKeyPairFromPem(
            table().value(QLatin1String(link) + QStringLiteral("ClientKeyPem")).toString().toLatin1(), x, y));
        // The body carries the random number in 32 bits, while the clock that supplies it
        // elsewhere returns 64.
        const quint32 random = quint32(table().value(QLatin1String(link) + QStringLiteral("Random")).toInt());
        // The caller supplies the bytes in front of the point. The random number and the offer are
        // passed in separately, and the builder joins them into the layout of the table.
        EXPECT_EQ(
            VELKLinkMessageFactory::keyExchangeRequestBody(random,
                                                           QByteArray::fromHex("003300420017") + x + y),
            hexField(frame(qPrintable(QLatin1String(link) + QStringLiteral(" key exchange"))), "plainBody"))
            << link;
    }
}

TEST_F(LegacyLinkFrames, WhatDoesNotAuthenticateIsDroppedWithItsReason)
{
    struct Case
    {
        const char *name;
        QByteArray wire;
        bool keyed;
        const char *warning;
    };
    // The first two cases have the right keys, so the refusal comes from the frame: one has
    // altered ciphertext, the other lacks protection on a message that must have it. The third is
    // a genuine frame that comes before any keys exist.
    const Case cases[] = {
        {"changed ciphertext", hexField(table(), "tamperedLoginAnswer"), true,
         "Decrypting failed when extract message from raw data: 解密检验失败，数据可能已被篡改！ (message "
         "0x8092, "
         "serial 1); frame dropped"},
        {"sent in clear", hexField(table(), "clearLoginAnswer"), true,
         "Message 0x8092 arrived unprotected; frame dropped"},
        {"before any exchange", hexField(frame("login answer"), "wire"), false,
         "Decrypting failed when extract message from raw data: no session keys yet"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VELKLinkMessageFactoryTcp factory;
        if (c.keyed) {
            ASSERT_TRUE(installKeys(factory, "tcp", false));
        }
        QSignalSpy succeeded(&factory, &VELKLinkMessageFactory::loginSuccessfully);
        QSignalSpy failed(&factory, &VELKLinkMessageFactory::loginFailed);
        QByteArray buffer = c.wire;
        VELKLinkMessage message;
        // All three are well-formed frames with a valid check word, so the parser lets them
        // through and the refusal has to come from the factory.
        ASSERT_EQ(VELKLinkMessage::takeFrame(buffer, message), VELKLinkMessage::Frame);
        QtLogCapture warnings(QtWarningMsg);
        // Unlike dispatch(), which is given a plain body, this takes the message as it arrived and
        // has to open it first.
        factory.receive(message);
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings.messages().at(0).startsWith(QString::fromUtf8(c.warning)))
            << warnings.messages().at(0).toStdString();
        // A dropped frame must not look like a refused login, so neither signal may appear.
        EXPECT_EQ(succeeded.count() + failed.count(), 0);
    }

    // An answer signed by someone else, or one to an earlier request, brings
    // no keys.
    const QByteArray answer = hexField(frame("tcp key exchange answer"), "plainBody");
    QByteArray forged = answer;
    // Flips one bit of the third byte from the end, which lies in the signature; the rest of the
    // answer stays as recorded.
    forged[forged.size() - 3] = char(forged.at(forged.size() - 3) ^ 0x01);
    VELKLinkMessageFactoryTcp factory;
    // The request is the one the table's answer belongs to, so the signature alone is left as the
    // reason for the first refusal.
    prepareExchange(factory, "tcp");
    QSignalSpy keyed(&factory, &VELKLinkMessageFactory::keyExchangedSuccessfully);
    QtLogCapture warnings(QtWarningMsg);
    factory.dispatch(VELKLinkMessage(VELKLinkMessage::TcpStartWord, 0x8010, forged));
    // A new request, a millisecond later: the table's answer is an old one now.
    const qint64 random = table().value(QStringLiteral("tcpRandom")).toVariant().toLongLong();
    // One more on the clock gives the new request another random number. The answer dispatched
    // next has its genuine signature and is still refused, because it names the earlier request.
    factory.setClock([random] { return random + 1; });
    factory.keyExchangeRequest();
    factory.dispatch(VELKLinkMessage(VELKLinkMessage::TcpStartWord, 0x8010, answer));
    EXPECT_EQ(keyed.count(), 0);
    // Neither refusal may leave half an exchange behind: the factory has to be as unkeyed as
    // before.
    EXPECT_FALSE(factory.hasSessionKeys());
    // The two refusals in the order they were caused: the altered signature first, then the
    // outdated answer.
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_EQ(warnings.messages().at(0), QStringLiteral("Key exchanged failed: Signature verify failed!"));
    EXPECT_EQ(warnings.messages().at(1),
              QStringLiteral("Key exchanged failed: the answer does not belong to the last request"));
}

TEST_F(LegacyLinkFrames, ProtectedBodiesUpTo2048Bytes)
{
    VELKLinkMessageFactoryTcp client;
    VELKLinkMessageFactoryTcp server;
    ASSERT_TRUE(installKeys(client, "tcp", false));
    // The swapped view: this factory opens with the keys the other one seals with.
    ASSERT_TRUE(installKeys(server, "tcp", true));
    for (int size : {0, 1, 2048}) {
        VELKLinkMessage message(VELKLinkMessage::TcpStartWord, 0x00A5, QByteArray(size, 'n'));
        message.flags = VELKLinkMessage::ProtectedFlag;
        QByteArray wire = client.seal(message);
        // Protection adds 16 bytes to the body, even to an empty one: sizes 0, 1 and 2048 give
        // frames of 32, 33 and 2080 bytes.
        ASSERT_EQ(wire.size(), VELKLinkMessage::FrameOverhead + size + 16) << size;
        VELKLinkMessage received;
        ASSERT_EQ(VELKLinkMessage::takeFrame(wire, received), VELKLinkMessage::Frame);
        ASSERT_TRUE(server.open(received)) << size;
        EXPECT_EQ(received.body, message.body);
    }
    // One byte past the limit. The limit applies to the plain body, since 2048 passed above
    // although its sealed form is longer.
    VELKLinkMessage tooLong(VELKLinkMessage::TcpStartWord, 0x00A5, QByteArray(2049, 'n'));
    tooLong.flags = VELKLinkMessage::ProtectedFlag;
    QtLogCapture warnings(QtWarningMsg);
    // An empty result is how seal() says that there is nothing to send; no shortened frame is
    // made.
    EXPECT_TRUE(client.seal(tooLong).isEmpty());
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(
        warnings.messages().at(0),
        QString::fromUtf8("Encryption failed: 加密字节长度大于最大缓存字节长度（最大缓存字节长度为2048）！; "
                          "message 0x00a5 not sent"));
}

// ---- Dispatch ---------------------------------------------------------------------------------------

// Every signal of the factories as one line of text, in order.
void recordSignals(VELKLinkMessageFactoryTcp &f, QStringList &events)
{
    // Copied into each connection below, but it holds the list by reference, so the list must live
    // longer than the factory that emits.
    const auto add = [&events](const QString &line) { events << line; };
    QObject::connect(&f, &VELKLinkMessageFactory::loginSuccessfully,
                     [add] { add(QStringLiteral("loginSuccessfully")); });
    QObject::connect(&f, &VELKLinkMessageFactory::loginFailed,
                     [add](const QString &why) { add(QStringLiteral("loginFailed ") + why); });
    QObject::connect(&f, &VELKLinkMessageFactoryTcp::auTokenChanged, [add](const QByteArray &token) {
        // Tokens are raw bytes; hex makes them printable and lets them be compared as text.
        add(QStringLiteral("auTokenChanged ") + token.toHex());
    });
    QObject::connect(&f, &VELKLinkMessageFactoryTcp::pleaseUdpLogin,
                     [add](const QByteArray &ex, const QByteArray &au) {
                         add(QStringLiteral("pleaseUdpLogin %1 %2")
                                 .arg(QString::fromLatin1(ex.toHex()), QString::fromLatin1(au.toHex())));
                     });
    QObject::connect(&f, &VELKLinkMessageFactoryTcp::needToSendMessage, [add](ushort id) {
        // Padded to four hex digits, so 0x00B2 is recorded as 00b2.
        add(QStringLiteral("needToSendMessage %1").arg(id, 4, 16, QLatin1Char('0')));
    });
    QObject::connect(&f, &VELKLinkMessageFactory::updateDevice, [add](legacy::VELKLinkDevice *d) {
        // The device's fields are read while the signal is being handled; the pointer is not kept.
        add(QStringLiteral("updateDevice %1 %2 %3 %4 %5")
                .arg(d->deviceCID(), d->deviceRemark(), d->deviceBrand(), d->deviceType(),
                     d->deviceStatus() ? QStringLiteral("online") : QStringLiteral("offline")));
    });
    QObject::connect(&f, &VELKLinkMessageFactoryTcp::devicesChanged,
                     [add] { add(QStringLiteral("devicesChanged")); });
    // The signal has two overloads and both are announced for one answer, the one with the channel
    // first. They are connected separately, and qOverload picks which one is meant.
    QObject::connect(&f,
                     qOverload<QByteArray, VELKLinkGlobal::LinkEnumVideoQuality, int>(
                         &VELKLinkMessageFactoryTcp::videoQualityChanged),
                     [add](const QByteArray &cid, VELKLinkGlobal::LinkEnumVideoQuality q, int channel) {
                         add(QStringLiteral("videoQualityChanged %1 %2 %3")
                                 .arg(QString::fromUtf8(cid))
                                 .arg(int(q))
                                 .arg(channel));
                     });
    QObject::connect(
        &f,
        qOverload<QByteArray, VELKLinkGlobal::LinkEnumVideoQuality>(
            &VELKLinkMessageFactoryTcp::videoQualityChanged),
        [add](const QByteArray &cid, VELKLinkGlobal::LinkEnumVideoQuality q) {
            add(QStringLiteral("videoQualityChanged %1 %2").arg(QString::fromUtf8(cid)).arg(int(q)));
        });
    QObject::connect(&f, &VELKLinkMessageFactoryTcp::fail2ChangedVideoQuality,
                     [add](const QString &cid, const QString &why) {
                         add(QStringLiteral("fail2ChangedVideoQuality ") + cid + QLatin1Char(' ') + why);
                     });
}

TEST_F(LegacyLinkFrames, EachTcpMessageIdHasItsHandler)
{
    const QString au = QString::fromLatin1(hexField(table(), "auToken").toHex());
    const QString ex = QString::fromLatin1(hexField(table(), "exToken").toHex());
    const QString cid = QString::fromUtf8(text("cid"));
    // The id in the form the message bodies carry it, for rows whose body is put together by hand.
    const QByteArray cidText = VELKLinkMessageFactory::text(text("cid"));
    const QString layout = QStringLiteral("does not hold its layout");
    // One message and everything it may cause: the signals in their exact order, and at most one
    // warning.
    struct Row
    {
        const char *name;
        quint16 id;
        QByteArray body;
        QStringList events;
        QString warning; // the start of the one warning; empty: none
    };
    // Answers start with a result byte: 02 and 0a give the texts of login codes 2 and 10, while a
    // body too short to read counts as code -1 and warns as well. In the quality answer 058301
    // stands for result 5, quality 0x83 (131) and channel 1; an unknown quality, 0x7f, is reported
    // as 1. The shortened device list claims 3 devices and holds 2, and even those 2 are not
    // announced. A refused exchange with code 41 has no text, so its warning shows the number.
    const Row rows[] = {
        {"login answer",
         0x8092,
         hexField(frame("login answer"), "plainBody"),
         {QStringLiteral("auTokenChanged ") + au, QStringLiteral("pleaseUdpLogin %1 %2").arg(ex, au),
          QStringLiteral("loginSuccessfully")},
         {}},
        {"login refused",
         0x8092,
         QByteArray::fromHex("02"),
         {QString::fromUtf8("loginFailed 登录失败次数过多")},
         {}},
        {"token expired",
         0x8092,
         QByteArray::fromHex("0a"),
         {QString::fromUtf8("loginFailed 自动登录失败，令牌失效，请尝试手动登录")},
         {}},
        {"login answer without body",
         0x8092,
         {},
         {QString::fromUtf8("loginFailed 未知错误, 错误代码-1")},
         QStringLiteral("Message 0x8092 dropped: a body of 0 bytes ") + layout},
        {"login answer cut short",
         0x8092,
         hexField(frame("login answer"), "plainBody").left(30),
         {QString::fromUtf8("loginFailed 未知错误, 错误代码-1")},
         QStringLiteral("Message 0x8092 dropped")},
        {"renamed",
         0x80A5,
         hexField(frame("rename answer"), "plainBody"),
         {QStringLiteral("needToSendMessage 00b2")},
         {}},
        {"rename refused",
         0x80A5,
         QByteArray(1, '\x01') + cidText,
         {},
         QStringLiteral("Renaming device %1 failed, result 1").arg(cid)},
        {"device list",
         0x80B2,
         hexField(frame("device list"), "plainBody"),
         {QString::fromUtf8("updateDevice %1 北区一号 Velk X1 online").arg(cid),
          QStringLiteral("updateDevice VK00000000000000B002 south Velk X2 offline"),
          QStringLiteral("devicesChanged")},
         {}},
        // The count promises more devices than the body holds.
        {"device list cut short",
         0x80B2,
         QByteArray::fromHex("0003") + hexField(frame("device list"), "plainBody").mid(2),
         {},
         QStringLiteral("Message 0x80b2 dropped")},
        {"empty device list", 0x80B2, QByteArray::fromHex("0000"), {QStringLiteral("devicesChanged")}, {}},
        {"video quality",
         0x80C6,
         hexField(frame("video quality answer"), "plainBody"),
         {QStringLiteral("videoQualityChanged %1 131 1").arg(cid),
          QStringLiteral("videoQualityChanged %1 131").arg(cid)},
         {}},
        {"video quality refused",
         0x80C6,
         QByteArray::fromHex("058301") + cidText,
         {QStringLiteral("fail2ChangedVideoQuality %1 Changing the video quality failed, result 5").arg(cid)},
         {}},
        {"unknown quality",
         0x80C6,
         QByteArray::fromHex("007f01") + cidText,
         {QStringLiteral("videoQualityChanged %1 1 1").arg(cid),
          QStringLiteral("videoQualityChanged %1 1").arg(cid)},
         {}},
        {"refused exchange",
         0x8011,
         hexField(frame("refused exchange"), "plainBody"),
         {},
         QString::fromUtf8("Key exchanged failed: 无法协商出密钥")},
        {"refused exchange, unknown reason",
         0x8011,
         QByteArray::fromHex("0000000102290000"),
         {},
         QStringLiteral("Key exchanged failed: 41")},
        {"unknown", 0x4ABC, {}, {}, QStringLiteral("Receiving an unknow message! 0x4abc")},
        // A key-exchange answer without a request before it.
        {"unasked exchange answer",
         0x8010,
         hexField(frame("tcp key exchange answer"), "plainBody"),
         {},
         QStringLiteral("Key exchanged failed: the answer does not belong to the last request")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QStringList events;
        // A new factory for each row, so no keys, devices or pending request carry over. The event
        // list is declared before it and is therefore destroyed after it.
        VELKLinkMessageFactoryTcp factory;
        recordSignals(factory, events);
        QtLogCapture warnings(QtWarningMsg);
        // dispatch() is given plain bodies and skips the opening, so the rows need no session
        // keys.
        const bool known = factory.dispatch(VELKLinkMessage(VELKLinkMessage::TcpStartWord, row.id, row.body));
        // The result tells whether the id has a handler, not whether the message was good: a body
        // that is dropped still counts as known.
        EXPECT_EQ(known, row.id != 0x4ABC);
        EXPECT_EQ(events, row.events);
        if (row.warning.isEmpty()) {
            EXPECT_EQ(warnings.size(), 0) << warnings.messages().join(QLatin1Char('\n')).toStdString();
        } else {
            // ASSERT, because the next check reads the first warning and must not run on an empty
            // list.
            ASSERT_EQ(warnings.size(), 1) << warnings.messages().join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(warnings.messages().at(0).startsWith(row.warning))
                << warnings.messages().at(0).toStdString();
        }
    }
}

TEST_F(LegacyLinkFrames, EachUdpMessageIdHasItsHandler)
{
    VELKLinkMessageFactoryUdp factory;
    QSignalSpy succeeded(&factory, &VELKLinkMessageFactory::loginSuccessfully);
    QSignalSpy online(&factory, &VELKLinkMessageFactory::serverIsOnline);
    QSignalSpy delayed(&factory, &VELKLinkMessageFactory::updateDelayed);
    QtLogCapture warnings(QtWarningMsg);
    // The same id as on TCP, but here a single result byte is enough for success: no tokens are
    // expected.
    factory.dispatch(VELKLinkMessage(VELKLinkMessage::UdpStartWord, 0x8092, QByteArray::fromHex("00")));
    factory.dispatch(VELKLinkMessage(VELKLinkMessage::UdpStartWord, 0x8092, QByteArray::fromHex("01")));
    // The device list belongs to the TCP link; on UDP its id is unknown and ends in a warning.
    factory.dispatch(VELKLinkMessage(VELKLinkMessage::UdpStartWord, 0x80B2, {}));
    // The refused login in between must not count as a second success.
    EXPECT_EQ(succeeded.count(), 1);
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_EQ(warnings.messages().at(0), QString::fromUtf8("Udp login failed: 密码或账号错误"));
    EXPECT_EQ(warnings.messages().at(1), QStringLiteral("Receiving an unknow message! 0x80b2"));

    // The heartbeat: the answer to the exchange, 25 ms after the request.
    prepareExchange(factory, "udp");
    const qint64 random = table().value(QStringLiteral("udpRandom")).toVariant().toLongLong();
    // The clock moves on after the request was built with the earlier time. The delay is the
    // difference between the two: random + 25 less random gives 25.
    factory.setClock([random] { return random + 25; });
    factory.dispatch(VELKLinkMessage(VELKLinkMessage::UdpStartWord, 0x8010,
                                     hexField(frame("udp key exchange answer"), "plainBody")));
    EXPECT_EQ(online.count(), 1);
    ASSERT_EQ(delayed.count(), 1);
    EXPECT_EQ(delayed.at(0).at(0).toLongLong(), 25);
    // The heartbeat is a full exchange, so it also leaves the factory with session keys.
    EXPECT_TRUE(factory.hasSessionKeys());
}

// ---- A whole run --------------------------------------------------------------------------------------

// The cloud's side on loopback, TCP and UDP on one port: it opens what the
// client sends with the server's keys of the table and answers with the
// table's frames. Its UDP client is a socket of this process: datagrams
// from elsewhere (another run's client still sending to the port this
// server holds now) are set aside.
class ReplayServer
{
public:
    ReplayServer()
    {
        // One number has to serve both sockets below, because the client is configured with a
        // single server port.
        port = testports::freePort(true);
        // EXPECT throughout, since a constructor cannot use ASSERT, which returns from the
        // function.
        EXPECT_NE(port, 0);
        EXPECT_TRUE(udp.bind(QHostAddress(QHostAddress::LocalHost), port));
        EXPECT_TRUE(tcp.listen(QHostAddress::LocalHost, port));
        // The server's view of the keys is installed from the start, so it can open a protected
        // frame without running an exchange of its own.
        installKeys(tcpRecord, "tcp", true);
        installKeys(udpRecord, "udp", true);
    }

    // The next frame the client sent on TCP, opened; its bytes in `wire`.
    bool nextTcp(VELKLinkMessage &message, QByteArray *wire = nullptr)
    {
        // Tried again until a whole frame is there. TCP may deliver part of a frame or several at
        // once, so the bytes are collected in tcpBytes, and what follows the first frame stays
        // there for the next call.
        const bool arrived = kestrow_test::waitFor(
            [&] {
                // A new connection is accepted only while none is held, so closeTcp() has to drop
                // the old one before the client's next connection is seen.
                if (!connection && tcp.hasPendingConnections()) {
                    connection.reset(tcp.nextPendingConnection());
                }
                if (connection) {
                    tcpBytes += connection->readAll();
                }
                // Kept because takeFrame removes the frame it returns. If 50 bytes were held and
                // 20 remain, the first 30 were the frame, and these are what the caller gets as
                // wire.
                const QByteArray before = tcpBytes;
                if (VELKLinkMessage::takeFrame(tcpBytes, message) != VELKLinkMessage::Frame) {
                    return false;
                }
                if (wire) {
                    *wire = before.left(before.size() - tcpBytes.size());
                }
                return true;
            },
            WaitMs);
        // Opens the message in place with the server's keys. A frame that cannot be opened makes
        // the call fail, the same as one that did not arrive; wire keeps the sealed bytes either
        // way.
        return arrived && (!message.isProtected() || tcpRecord.open(message));
    }

    bool nextUdp(VELKLinkMessage &message, QByteArray *wire = nullptr)
    {
        if (!kestrow_test::waitFor([&] { return !udp.isEmpty(); }, WaitMs)) {
            return false;
        }
        // A datagram is taken as one complete frame; nothing is joined across datagrams as it is
        // on TCP.
        const QNetworkDatagram datagram = udp.takeFirst();
        // The sender is remembered because UDP has no connection: sendUdp() answers to this
        // address, so nextUdp() has to succeed once before it.
        client = datagram.senderAddress();
        clientPort = quint16(datagram.senderPort());
        QByteArray bytes = datagram.data();
        if (wire) {
            *wire = bytes;
        }
        return VELKLinkMessage::takeFrame(bytes, message) == VELKLinkMessage::Frame &&
               (!message.isProtected() || udpRecord.open(message));
    }

    // Needs a connection that nextTcp() has already accepted; before that the pointer is null.
    void sendTcp(const char *name) { connection->write(hexField(frame(name), "wire")); }
    // Closes the client's connection; the next one starts afresh.
    void closeTcp()
    {
        connection->close();
        connection.reset();
        // Bytes left from the old connection would otherwise stand in front of the first frame of
        // the new one and spoil it.
        tcpBytes.clear();
    }
    void sendUdp(const char *name)
    {
        udp.socket.writeDatagram(hexField(frame(name), "wire"), client, clientPort);
    }

    quint16 port = 0;
    QTcpServer tcp;
    kestrow_test::PeerDatagrams udp{kestrow_test::PeerSender::thisProcess()};
    // Declared after the server on purpose of order: the socket is the server's child, and members
    // are destroyed in reverse, so this pointer deletes the socket before the server would delete
    // its children.
    std::unique_ptr<QTcpSocket> connection;
    QByteArray tcpBytes;
    QHostAddress client;
    quint16 clientPort = 0;
    // These two only open what the client sealed; the answers are sent as recorded bytes and are
    // not sealed here.
    VELKLinkMessageFactory tcpRecord;
    VELKLinkMessageFactory udpRecord;
};

// The table's key pair in place of the fresh one the last request offered.
bool useTableKeyPair(VELKLinkMessageFactory *factory, const char *pem)
{
    QByteArray x, y;
    // Has to be called between the client's request and the server's answer: earlier, the request
    // would replace the pair, and later, the client would already have used its own.
    return factory->openSSLInterface()->setKeyPairFromPem(
        table().value(QLatin1String(pem)).toString().toLatin1(), x, y);
}

TEST_F(LegacyLinkFrames, LoginHandsOverToTheUdpLogin)
{
    ReplayServer server;
    legacy::VELKLinkEditionControl::setServerHost(QStringLiteral("127.0.0.1"));
    // The port is chosen anew by each server, so it is set before the client connects.
    legacy::VELKLinkEditionControl::setServerPort(server.port);
    const QByteArray auToken = hexField(table(), "auToken");
    const QByteArray exToken = hexField(table(), "exToken");
    // The client asks this function for the stored token when it logs in without a password; here
    // it returns the one the table's login answer brings.
    legacy::VELKLinkClientTcpV1 tcp([auToken] { return auToken; });
    legacy::VELKLinkClientUdp udp;
    // What the manager would do with the tokens.
    QObject::connect(tcp.factory(), &VELKLinkMessageFactoryTcp::pleaseUdpLogin, &udp,
                     &legacy::VELKLinkClientUdp::login);
    const qint64 tcpRandom = table().value(QStringLiteral("tcpRandom")).toVariant().toLongLong();
    const qint64 udpRandom = table().value(QStringLiteral("udpRandom")).toVariant().toLongLong();
    // Captured by reference in the UDP clock below, so that the test can let time pass between the
    // request and its answer.
    qint64 udpNow = udpRandom;
    tcp.factory()->setClock([tcpRandom] { return tcpRandom; });
    udp.factory()->setClock([&udpNow] { return udpNow; });

    QSignalSpy connected(&tcp, &legacy::VELKLinkClientTcpV1::succeed2ConnectServer);
    QSignalSpy tcpKeyed(tcp.factory(), &VELKLinkMessageFactory::keyExchangedSuccessfully);
    tcp.restartClient();
    VELKLinkMessage message;
    QByteArray wire;
    ASSERT_TRUE(server.nextTcp(message));
    ASSERT_EQ(connected.count(), 1);
    EXPECT_TRUE(connected.at(0).at(0).toBool());
    EXPECT_EQ(message.messageId, VELKLinkMessageFactory::KeyExchangeRequest);
    // The request has to go in clear: there are no keys yet to protect it with.
    EXPECT_FALSE(message.isProtected());
    ASSERT_TRUE(useTableKeyPair(tcp.factory(), "tcpClientKeyPem"));
    server.sendTcp("tcp key exchange answer");
    ASSERT_TRUE(tcpKeyed.wait(WaitMs));

    // Login with the password: account and password arrive, protected.
    QSignalSpy auToken2(tcp.factory(), &VELKLinkMessageFactoryTcp::auTokenChanged);
    QSignalSpy udpLoggedIn(udp.factory(), &VELKLinkMessageFactory::loginSuccessfully);
    tcp.login(QStringLiteral("alice@example.com"), QStringLiteral("alice-pass"),
              VELKLinkGlobal::LoginTypeNormal, 0);
    // Sealed by the client with keys from the exchange and opened here with the table's, so its
    // arrival shows that both sides agree on them.
    ASSERT_TRUE(server.nextTcp(message));
    EXPECT_EQ(message.messageId, 0x0092);
    EXPECT_TRUE(message.isProtected());
    // The zero byte after the key rules out a longer key that merely starts the same.
    EXPECT_TRUE(message.body.startsWith(text("applicationKey") + '\0'));
    EXPECT_TRUE(message.body.endsWith(VELKLinkMessageFactory::text("alice@example.com") +
                                      VELKLinkMessageFactory::text("alice-pass")));
    server.sendTcp("login answer");

    // After it: the device list, byte for byte as the table, and the socket
    // check every 1000 ms.
    ASSERT_TRUE(server.nextTcp(message, &wire));
    // The sealed bytes are compared, so the serial and the flags must match the table as well as
    // the body.
    EXPECT_EQ(wire, hexField(frame("device list request"), "wire"));
    ASSERT_EQ(auToken2.count(), 1);
    EXPECT_EQ(auToken2.at(0).at(0).toByteArray(), auToken);
    EXPECT_TRUE(tcp.socketCheckActive());
    EXPECT_EQ(tcp.socketCheckInterval(), 1000);

    // The UDP side took the tokens: its own exchange, then its login, byte
    // for byte as the table.
    ASSERT_TRUE(server.nextUdp(message)) << server.udp.note();
    EXPECT_EQ(message.messageId, VELKLinkMessageFactory::KeyExchangeRequest);
    ASSERT_TRUE(useTableKeyPair(udp.factory(), "udpClientKeyPem"));
    QSignalSpy delayed(udp.factory(), &VELKLinkMessageFactory::updateDelayed);
    // Set after the request went out and before the answer is sent, so the client measures 40 ms
    // whatever time really passed.
    udpNow = udpRandom + 40;
    {
        QtLogCapture info(QtInfoMsg);
        server.sendUdp("udp key exchange answer");
        ASSERT_TRUE(server.nextUdp(message, &wire)) << server.udp.note();
        EXPECT_EQ(wire, hexField(frame("udp login"), "wire"));
        server.sendUdp("udp login answer");
        ASSERT_TRUE(udpLoggedIn.wait(WaitMs));
        EXPECT_TRUE(info.messages().contains(QStringLiteral("Udp login successfully!")));
    }
    ASSERT_EQ(delayed.count(), 1);
    EXPECT_EQ(delayed.at(0).at(0).toLongLong(), 40);
    // True after the server accepted the login; the exchange alone came earlier and is not the
    // same thing.
    EXPECT_TRUE(udp.signedIn());

    // The automatic login carries the kept token; the requests go out as
    // the table has them.
    tcp.login(QString(), QString(), VELKLinkGlobal::LoginTypeNormal, 0);
    ASSERT_TRUE(server.nextTcp(message));
    EXPECT_EQ(message.messageId, 0x0093);
    EXPECT_TRUE(message.body.startsWith(text("applicationKey")));
    EXPECT_TRUE(message.body.endsWith(VELKLinkMessageFactory::text(auToken)));
    // The two checks above fix the beginning and the end; the size makes sure that nothing
    // unexpected stands between them.
    EXPECT_EQ(message.body.size(), 20 + 8 + 2 + auToken.size());
    tcp.renameDevice(QString::fromUtf8(text("cid")), QString::fromUtf8("北区二号"));
    ASSERT_TRUE(server.nextTcp(message, &wire));
    EXPECT_EQ(wire, hexField(frame("rename"), "wire"));
    tcp.changeVideoQuality(QString::fromUtf8(text("cid")), VELKLinkGlobal::VideoQualitySD);
    ASSERT_TRUE(server.nextTcp(message, &wire));
    EXPECT_EQ(wire, hexField(frame("video quality"), "wire"));

    // Answers in one write: split, each to its handler; a renamed device
    // asks for the list again.
    QSignalSpy quality(tcp.factory(), qOverload<QByteArray, VELKLinkGlobal::LinkEnumVideoQuality, int>(
                                          &VELKLinkMessageFactoryTcp::videoQualityChanged));
    QSignalSpy devices(tcp.factory(), &VELKLinkMessageFactoryTcp::devicesChanged);
    // The list goes last, so once devicesChanged arrives the two answers in front of it have been
    // handled as well.
    server.connection->write(hexField(frame("rename answer"), "wire") +
                             hexField(frame("video quality answer"), "wire") +
                             hexField(frame("device list"), "wire"));
    ASSERT_TRUE(devices.wait(WaitMs));
    ASSERT_EQ(quality.count(), 1);
    // Argument 2 is the channel, which the other overload of this signal does not have.
    EXPECT_EQ(quality.at(0).at(2).toInt(), 1);
    ASSERT_EQ(tcp.factory()->devices().size(), 2);
    EXPECT_EQ(tcp.factory()->devices().at(0)->deviceRemark(), QString::fromUtf8("北区一号"));
    // Caused by the rename answer, the first of the three, and read here after the rest has been
    // checked.
    ASSERT_TRUE(server.nextTcp(message));
    EXPECT_EQ(message.messageId, VELKLinkMessageFactoryTcp::AfterLoginRequest);

    // The server goes away: offline at once, a new connection asked for by
    // the socket check.
    QSignalSpy offline(&tcp, &legacy::VELKLinkClient::serverIsOffline);
    QSignalSpy reconnect(&tcp, &legacy::VELKLinkClientTcpV1::needToReconnect);
    server.connection->close();
    ASSERT_TRUE(offline.wait(WaitMs));
    // The check runs every 1000 ms, so this comes well within the wait. Afterwards the check is
    // stopped, and a new connection is left to whoever receives the signal.
    ASSERT_TRUE(reconnect.wait(WaitMs));
    EXPECT_FALSE(tcp.socketCheckActive());
}

// A login asked for as soon as the connection is there (as a manager would)
// goes after that connection's key exchange, sealed with its keys: on the
// first connection, and on a new one after the server went away, whose
// keys die with it.
TEST_F(LegacyLinkFrames, LoginWaitsForTheKeyExchangeOfItsOwnConnection)
{
    ReplayServer server;
    legacy::VELKLinkEditionControl::setServerHost(QStringLiteral("127.0.0.1"));
    legacy::VELKLinkEditionControl::setServerPort(server.port);
    legacy::VELKLinkClientTcpV1 tcp;
    const qint64 tcpRandom = table().value(QStringLiteral("tcpRandom")).toVariant().toLongLong();
    // The same random number for both connections, so the one recorded answer fits the request of
    // each.
    tcp.factory()->setClock([tcpRandom] { return tcpRandom; });
    // Runs as soon as the connection is reported, before any keys exist, so the client has to hold
    // the login back until the exchange is done.
    QObject::connect(&tcp, &legacy::VELKLinkClientTcpV1::succeed2ConnectServer, [&tcp](bool connected) {
        if (connected) {
            tcp.login(QStringLiteral("alice@example.com"), QStringLiteral("alice-pass"),
                      VELKLinkGlobal::LoginTypeNormal, 0);
        }
    });
    QSignalSpy offline(&tcp, &legacy::VELKLinkClient::serverIsOffline);
    // The second round is the harder one: keys from the first connection must not be used to send
    // the login early.
    for (int connection = 1; connection <= 2; ++connection) {
        SCOPED_TRACE(connection);
        QtLogCapture warnings(QtWarningMsg);
        tcp.restartClient();
        VELKLinkMessage message;
        ASSERT_TRUE(server.nextTcp(message));
        EXPECT_EQ(message.messageId, VELKLinkMessageFactory::KeyExchangeRequest) << "the exchange goes first";
        EXPECT_FALSE(message.isProtected());
        EXPECT_FALSE(tcp.factory()->hasSessionKeys());
        // Needed in each round, because each request makes a fresh pair.
        ASSERT_TRUE(useTableKeyPair(tcp.factory(), "tcpClientKeyPem"));
        server.sendTcp("tcp key exchange answer");
        // The login was asked for once and is not repeated by the test, so its arrival shows that
        // the client kept it through the exchange.
        EXPECT_TRUE(server.nextTcp(message)) << "the login after the exchange";
        EXPECT_EQ(message.messageId, VELKLinkMessageFactoryTcp::LoginRequest);
        EXPECT_TRUE(message.isProtected());
        EXPECT_TRUE(message.body.endsWith(VELKLinkMessageFactory::text("alice@example.com") +
                                          VELKLinkMessageFactory::text("alice-pass")));
        // A login tried too early, or a frame dropped on the way, would leave a warning here.
        EXPECT_EQ(warnings.size(), 0) << warnings.messages().join(QLatin1Char('\n')).toStdString();

        // The server goes away, and the connection's keys with it.
        const int before = offline.count();
        // Also clears the server's buffer and pointer, which lets nextTcp() accept the connection
        // of the next round.
        server.closeTcp();
        ASSERT_EVENTUALLY(offline.count() > before, WaitMs);
        EXPECT_FALSE(tcp.factory()->hasSessionKeys());
    }
}

// The table is what the independent implementation makes: the script
// recomputes it (from the stored signatures) and compares.
TEST_F(LegacyLinkFrames, ScriptReproducesTheTable)
{
    // Gives an empty string when there is no such program in the search path; the test is then
    // skipped, not failed.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        GTEST_SKIP() << "python3 is not installed (scripts/install-deps): the table was not recomputed";
    }
    QProcess probe;
    // Tries the import by itself first, so a machine without the package skips the test, while an
    // error in the script still fails it.
    probe.start(python, {QStringLiteral("-c"), QStringLiteral("import cryptography")});
    // A probe that does not finish in 30 seconds is treated like one that reports an error.
    if (!kestrow_test::waitForFinished(probe, 30000) || probe.exitCode() != 0) {
        GTEST_SKIP()
            << "python3-cryptography is not installed (scripts/install-deps): the table was not recomputed";
    }
    QProcess script;
    // The script is given the same table file the tests read, so a difference it reports concerns
    // the data they rely on.
    script.start(python, {Script, QStringLiteral("--check"), Table});
    ASSERT_TRUE(kestrow_test::waitForFinished(script, 60000));
    // The script's output is added to the failure, since the exit code alone does not say which
    // entry differs.
    EXPECT_EQ(script.exitCode(), 0) << script.readAllStandardOutput().toStdString()
                                    << script.readAllStandardError().toStdString();
}

} // namespace
