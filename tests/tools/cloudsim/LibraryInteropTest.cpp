// The library's record layer against the cloud simulator: frames the library
// seals are opened by the simulator's own code, and the other way round, on
// both links, with the key schedule run by each side independently.
#include "CloudSimulator.h"
#include "VELKLinkMessageBase.h"
#include "VELKLinkMessageFactoryTcp.h"
#include "VELKLinkMessageFactoryUdp.h"

#include "peer_datagrams.h"
#include "qt_printers.h"
#include "qt_wait.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Sends raw request bodies through the library to a running CloudSimulator, then checks the
// answers and the simulator's own log. PlainRequest supplies its payload as the body, the base
// class frames it and the link's factory seals it. Opened answers come out of the factory's
// messageCooked signal, where a QSignalSpy queues them until a receive call takes the oldest. On
// each link the key exchange comes first, and its answer must pass processKeyExchangeAnswer()
// before other requests follow. The UDP part also needs the two tokens from the TCP sign-in reply.
class PlainRequest : public VELKLinkMessageBase
{
public:
    PlainRequest(quint16 id, bool tcp, const QByteArray &payload)
        : VELKLinkMessageBase(id, tcp), payload(payload)
    {
    }

private:
    QByteArray bodyToBigEndianArray() override { return payload; }
    QByteArray payload;
};

QByteArray be16(quint16 v)
{
    QByteArray b(2, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// Reads two bytes, high byte first. The tests find the message id at offset 4 of an opened frame
// and, in an answer, the request's serial number at offset 6.
quint16 word(const QByteArray &b, int offset)
{
    return qFromBigEndian<quint16>(b.constData() + offset);
}

// Cuts off 12 bytes of head and 4 of tail, 16 in all, so a 24-byte frame leaves a body of 8.
QByteArray bodyOf(const QByteArray &plainFrame)
{
    return plainFrame.mid(12, plainFrame.size() - 16);
}

// random | 00 02 | 13 01 | E | supported groups | key share [| more] | 00 00
QByteArray exchangeBody(const QByteArray &keyShare, const QByteArray &more = {})
{
    // An extension is type, length and value: 000a, 0002, 0017 has two bytes of value. The parts
    // are joined before E is written because E counts them all, more included; the two closing
    // zero bytes lie outside it.
    const QByteArray exts = QByteArray::fromHex("000a00020017") + keyShare + more;
    return QByteArray::fromHex("0a0b0c0d00021301") + be16(static_cast<quint16>(exts.size())) + exts +
           QByteArray(2, '\0');
}

QByteArray clientHead()
{
    // The version is split into two literals because a hex escape swallows the hex digits after
    // it: \x052 would be the single byte 0x52. The head comes to 8 + 20 + 6 + 8 = 42 bytes.
    return QByteArray::fromHex("0000018c00000000") + QByteArray("QZ7TX2LW5NB0R8YH3MVE") +
           QByteArray("\x05"
                      "2.2.0") +
           QByteArray::fromHex("0102030405060708");
}

// Sign-in 0x0092 by e-mail with a password, login type 1.
QByteArray passwordSignIn(const QByteArray &email, const QByteArray &password)
{
    return clientHead() + QByteArray::fromHex("020056") + QByteArray(1, '\0') + QByteArray(11, ' ') +
           QByteArray(1, static_cast<char>(email.size())) + email.leftJustified(48, '\0') +
           QByteArray(1, static_cast<char>(password.size())) + password.leftJustified(16, '\0') +
           QByteArray(2, '\0');
}

// The TCP link's record layer on a socket to the simulator.
class TcpLink
{
public:
    bool connect(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(5000);
    }

    quint16 send(quint16 id, const QByteArray &body)
    {
        PlainRequest request(id, true, body);
        const QByteArray sealed = factory.sealFrame(request.toBigEndianArray());
        // When sealing gives nothing, nothing is written, but the serial number is still returned.
        if (!sealed.isEmpty()) {
            socket.write(sealed);
            socket.waitForBytesWritten(5000);
        }
        return request.serialNumber;
    }

    // The next frame the library opened, or empty.
    QByteArray receive()
    {
        while (cooked.isEmpty()) {
            // Adds no bytes, but lets the factory go on with what it already holds, so a frame
            // that comes out of this is returned without waiting on the socket.
            factory.appendBytes({});
            if (!cooked.isEmpty()) {
                break;
            }
            if (!socket.waitForReadyRead(5000)) {
                return {};
            }
            factory.appendBytes(socket.readAll());
        }
        // Takes the oldest frame; later ones stay in the spy for the next calls, so answers are
        // read in the order they were opened.
        return cooked.takeFirst().at(0).toByteArray();
    }

    // Hands back the answer unprocessed, so that one test can expect it to be accepted and another
    // to be refused.
    QByteArray exchange()
    {
        send(0x0010, exchangeBody(factory.keyShareExtension()));
        return receive();
    }

    QTcpSocket socket;
    VELKLinkMessageFactoryTcp factory;
    // Must stay below factory: members are built in this order, and the spy connects to the
    // factory.
    QSignalSpy cooked{&factory, &VELKLinkMessageFactoryTcp::messageCooked};
};

TEST(CloudSimulatorInterop, LibraryRecordLayerOnBothLinks)
{
    CloudSimulator sim;
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());

    TcpLink tcp;
    ASSERT_TRUE(tcp.connect(sim.tcpPort()));
    const QByteArray answer = tcp.exchange();
    ASSERT_EQ(word(answer, 4), 0x8010);
    ASSERT_EQ(tcp.factory.processKeyExchangeAnswer(bodyOf(answer)),
              VELKLinkMessageFactory::KeyExchangeAccepted)
        << qPrintable(tcp.factory.keyExchangeError());

    const quint16 heartbeat = tcp.send(0x0082, QByteArray::fromHex("0000018c12345678"));
    const QByteArray pong = tcp.receive();
    ASSERT_EQ(pong.size(), 24) << "opened 0x8082: 12 + 8 + 4";
    EXPECT_EQ(word(pong, 4), 0x8082);
    EXPECT_EQ(word(pong, 6), heartbeat);
    EXPECT_EQ(word(pong, 8), heartbeat);

    tcp.send(0x0092, passwordSignIn("alice@example.com", "alice-pass"));
    const QByteArray signIn = tcp.receive();
    ASSERT_EQ(word(signIn, 4), 0x8092);
    const QByteArray reply = bodyOf(signIn);
    // 69 = 9 + 3 x 20: three fields of 20 bytes start at offsets 9, 29 and 49, after the byte at
    // offset 8.
    ASSERT_EQ(reply.size(), 69);
    EXPECT_EQ(static_cast<quint8>(reply[8]), 129);
    EXPECT_EQ(reply.mid(49, 20), QByteArray("U-DEMO-ALICE-0000001"));
    // Both tokens go to the UDP link: this one in its key exchange, auToken in its sign-in.
    const QByteArray exToken = reply.mid(9, 20);
    const QByteArray auToken = reply.mid(29, 20);

    // The simulator opened every frame the library sealed, check words right.
    const QJsonArray log = sim.receivedFrames();
    // Key exchange, heartbeat and sign-in, read before any UDP traffic adds to the log. The
    // heartbeat is therefore entry 1.
    ASSERT_EQ(log.size(), 3);
    for (const QJsonValue &frame : log) {
        EXPECT_TRUE(frame[QStringLiteral("crc")].toBool());
        EXPECT_FALSE(frame.toObject().contains(QStringLiteral("error")));
    }
    EXPECT_EQ(log.at(1)[QStringLiteral("body")].toString(), QStringLiteral("0000018c12345678"));

    // The simulator answers from its UDP port; another run's datagrams to
    // this port are set aside.
    kestrow_test::PeerDatagrams udp(
        kestrow_test::PeerSender(QHostAddress(QHostAddress::LocalHost), {sim.udpPort()}));
    ASSERT_TRUE(udp.bind());
    VELKLinkMessageFactoryUdp udpFactory;
    QSignalSpy udpCooked(&udpFactory, &VELKLinkMessageFactoryUdp::messageCooked);
    auto sendUdp = [&](quint16 id, const QByteArray &body) {
        PlainRequest request(id, false, body);
        udp.socket.writeDatagram(udpFactory.sealFrame(request.toBigEndianArray()), QHostAddress::LocalHost,
                                 sim.udpPort());
        return request.serialNumber;
    };
    // Feeds the datagrams to the factory until it has opened a frame. After five seconds it
    // records a failure and returns an empty array.
    auto receiveUdp = [&]() -> QByteArray {
        const bool cooked = kestrow_test::waitFor(
            [&] {
                for (const QNetworkDatagram &datagram : udp.take()) {
                    udpFactory.appendDatagram(datagram.data());
                }
                return !udpCooked.isEmpty();
            },
            5000);
        EXPECT_TRUE(cooked) << "no answer from the simulator" << udp.note();
        return cooked ? udpCooked.takeFirst().at(0).toByteArray() : QByteArray();
    };

    // The length 0014 is 20, the size of the token cut from the reply above.
    const QByteArray exTokenExtension = QByteArray::fromHex("04010014") + exToken;
    const quint16 exchangeSerial =
        sendUdp(0x0010, exchangeBody(udpFactory.keyShareExtension(),
                                     exTokenExtension + udpFactory.deviceIdExtension()));
    const QByteArray udpAnswer = receiveUdp();
    ASSERT_EQ(word(udpAnswer, 4), 0x8010);
    EXPECT_EQ(word(udpAnswer, 6), exchangeSerial);
    ASSERT_EQ(udpFactory.processKeyExchangeAnswer(bodyOf(udpAnswer)),
              VELKLinkMessageFactory::KeyExchangeAccepted)
        << qPrintable(udpFactory.keyExchangeError());

    sendUdp(0x0093, clientHead() + auToken + QByteArray(2, '\0'));
    const QByteArray udpSignIn = receiveUdp();
    // The token sign-in 0x0093 is answered with 0x8092, the same id that answers the password
    // sign-in 0x0092.
    ASSERT_EQ(word(udpSignIn, 4), 0x8092);
    EXPECT_EQ(bodyOf(udpSignIn).size(), 29);
    EXPECT_EQ(static_cast<quint8>(bodyOf(udpSignIn)[8]), 129);

    const quint16 udpHeartbeat = sendUdp(0x0082, QByteArray::fromHex("0000018c12345679"));
    const QByteArray udpPong = receiveUdp();
    EXPECT_EQ(word(udpPong, 4), 0x8082);
    EXPECT_EQ(word(udpPong, 6), udpHeartbeat);
}

TEST(CloudSimulatorInterop, LibraryRefusesAnswerSignedWithAWrongKey)
{
    CloudSimulator sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--wrong-key")})) << qPrintable(sim.errorString());
    TcpLink tcp;
    ASSERT_TRUE(tcp.connect(sim.tcpPort()));
    const QByteArray answer = tcp.exchange();
    ASSERT_EQ(word(answer, 4), 0x8010);
    // The answer arrives and opens as usual, so the refusal comes from the signature check, and it
    // must leave the factory without session keys.
    EXPECT_EQ(tcp.factory.processKeyExchangeAnswer(bodyOf(answer)),
              VELKLinkMessageFactory::KeyExchangeBadSignature);
    EXPECT_FALSE(tcp.factory.hasSessionKeys());
}

} // namespace
