// Record layer: sealing, opening, check word, key schedule, splitting.
#include "VELKLinkMessageFactory.h"
#include "VELKLinkMessageBase.h"
#include "VELKLinkMessageFactoryTcp.h"
#include "VELKLinkMessageFactoryUdp.h"
#include "VELKOpenSSLInterface.h"

#include "qt_printers.h"

#include <QFile>
#include <QSignalSpy>
#include <QtEndian>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Reads without a bounds check: the caller must make sure that offset + 2 bytes exist.
quint16 u16(const QByteArray &b, int offset)
{
    return qFromBigEndian<quint16>(b.constData() + offset);
}

// A plain frame as toBigEndianArray() writes it.
QByteArray plainFrame(quint16 id, quint16 serial, const QByteArray &body, quint16 ident = 0xCA11,
                      quint16 flagB = 0)
{
    // Byte offsets used all through these tests: identifier 0, length 2, message id 4, serial 6,
    // flag word A 8, flag word B 10, body from 12. Length and check word are left zero;
    // sealFrame() fills them in.
    QByteArray f;
    VELKLinkBytes::appendU16(f, ident);
    VELKLinkBytes::appendU16(f, 0);
    VELKLinkBytes::appendU16(f, id);
    VELKLinkBytes::appendU16(f, serial);
    VELKLinkBytes::appendU16(f, 0);
    VELKLinkBytes::appendU16(f, flagB);
    f.append(body);
    f.append(hex("00000d0a"));
    return f;
}

// Bit by bit, as the polynomial is defined: an independent reference.
quint16 crcBitwise(const QByteArray &data)
{
    quint16 crc = 0;
    for (char c : data) {
        // The cast to uchar comes first because a negative char would otherwise be sign-extended
        // and spoil the upper bits.
        crc ^= quint16(uchar(c) << 8);
        for (int i = 0; i < 8; ++i) {
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
        }
    }
    return crc;
}

// The using declarations make inherited members callable from a test without changing the class
// itself.
class ExposedFactory : public VELKLinkMessageFactory
{
public:
    using VELKLinkMessageFactory::buildNonce;
    using VELKLinkMessageFactory::keyDerivationInfo;
};

QByteArray serverSigningKeyPem()
{
    // The private key belongs to the certificate that a factory checks against when
    // setServerCertificate() is not called; answers signed with any other key are refused.
    QFile f(QStringLiteral(KESTROW_SOURCE_DIR
                           "/tools/cloudsim/testdata/NOT-FOR-PRODUCTION-velk-as-101-server.key.pem"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// DER ECDSA-SHA256 signature with a PEM private key.
QByteArray sign(const QByteArray &data, const QByteArray &pem)
{
    // The BIO reads straight from the array without copying it. Once the key is parsed it stands
    // on its own, so the BIO can go at once.
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    size_t size = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
    // With no output buffer this call only reports the largest possible size. The DER form varies
    // in length, so the second call returns the real size and the array is cut to it.
    EVP_DigestSign(ctx, nullptr, &size, reinterpret_cast<const uchar *>(data.constData()),
                   size_t(data.size()));
    QByteArray sig(int(size), '\0');
    EVP_DigestSign(ctx, reinterpret_cast<uchar *>(sig.data()), &size,
                   reinterpret_cast<const uchar *>(data.constData()), size_t(data.size()));
    sig.resize(int(size));
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return sig;
}

// Answer body: random | suite | L | extensions | S | signature.
QByteArray answerBody(const QByteArray &extensions, const QByteArray &signingKeyPem)
{
    // The signature covers everything up to the end of the extensions, not S itself. With L bytes
    // of extensions, S lies at 8 + L and the signature starts at 10 + L.
    QByteArray signedPart;
    VELKLinkBytes::appendU32(signedPart, 0x01020304);
    VELKLinkBytes::appendU16(signedPart, 0x1301);
    VELKLinkBytes::appendU16(signedPart, quint16(extensions.size()));
    signedPart.append(extensions);
    const QByteArray signature = sign(signedPart, signingKeyPem);
    QByteArray body = signedPart;
    VELKLinkBytes::appendU16(body, quint16(signature.size()));
    body.append(signature);
    return body;
}

// The server's side of an exchange with `client`: a fresh key share, the
// answer signed with `signingKeyPem`, and a peer factory holding the
// server's keys (the client's swapped).
struct ServerSide
{
    QByteArray answer;
    VELKLinkMessageFactory peer;
};

// Call this before processKeyExchangeAnswer() on the same client: it makes the client create the
// key pair that the answer is computed for. The signing key only affects the signature, so a
// foreign key gives an answer that is otherwise sound.
std::unique_ptr<ServerSide> exchange(VELKLinkMessageFactory &client, const QByteArray &signingKeyPem)
{
    auto server = std::make_unique<ServerSide>();
    const QByteArray clientShare = client.keyShareExtension();
    VELKOpenSSLInterface serverCrypto;
    QByteArray sx, sy;
    EXPECT_TRUE(serverCrypto.generateKeyPair(sx, sy));
    // The second extension is 0x42 = 66 bytes long: two for the group, then 32 each for x and y.
    QByteArray extensions = hex("000a00020017") + hex("003300420017") + sx + sy;
    server->answer = answerBody(extensions, signingKeyPem);

    // Four bytes of type and length and two of group come before the point, so x starts at 6 and y
    // at 38.
    const QByteArray secret = serverCrypto.ecdhSharedSecret(clientShare.mid(6, 32), clientShare.mid(38, 32));
    const int l = u16(server->answer, 6);
    const QByteArray signature = server->answer.mid(10 + l);
    // The signature is part of the derivation input, so it must be the very bytes sent in the
    // answer; signing again would give other bytes and other keys. 0x0038 is 56, the output length
    // asked for below.
    QByteArray info = hex("0038") + QByteArray("AES_128_GCM_SHA256") + signature;
    bool ok = false;
    const QByteArray okm = serverCrypto.hkdfExpand(secret, info, 56, &ok);
    EXPECT_TRUE(ok);
    // The 56 bytes are two keys and two IVs: 0 to 15 and 32 to 43 protect what the client sends,
    // 16 to 31 and 44 to 55 what it receives. setSessionKeys() takes the sending pair first, so
    // the server passes them the other way round.
    EXPECT_TRUE(
        server->peer.setSessionKeys(okm.mid(16, 16), okm.mid(44, 12), okm.mid(0, 16), okm.mid(32, 12)));
    return server;
}

TEST(VELKLinkCheckWord, MatchesXmodemDefinition)
{
    // 0x31C3 is the published check value of CRC-16/XMODEM for this input.
    EXPECT_EQ(VELKLinkMessageFactory::checkWord("123456789", 9), 0x31C3);
    EXPECT_EQ(VELKLinkMessageFactory::checkWord("", 0), 0x0000);
    // Every length around the eight-byte steps, against the bitwise form.
    QByteArray data;
    // The array grows by one byte a round, so lengths 1 to 1100 are all compared, each with any
    // remainder that eight-byte steps leave over. ASSERT stops at the first length that differs.
    for (int i = 0; i < 1100; ++i) {
        data.append(char((i * 131 + 7) & 0xFF));
        ASSERT_EQ(VELKLinkMessageFactory::checkWord(data.constData(), data.size()), crcBitwise(data))
            << "length " << data.size();
    }
}

TEST(VELKLinkMessageFactory, KeyExchangeMessagesAreSealedInClear)
{
    VELKLinkMessageFactory factory; // no keys: frames in clear still go
    // These ids travel unencrypted because they carry the exchange that first creates the keys;
    // they must work on a factory that has none.
    for (quint16 id : {0x0010, 0x8010, 0x8011}) {
        const QByteArray plain = plainFrame(id, 0x0203, hex("0102030405060708090a"));
        const QByteArray sealed = factory.sealFrame(plain);
        ASSERT_EQ(sealed.size(), plain.size());
        EXPECT_EQ(u16(sealed, 2), sealed.size());
        EXPECT_EQ(sealed.mid(4, sealed.size() - 8), plain.mid(4, plain.size() - 8));
        // The check word covers the frame from the length word up to the check word itself. For
        // this 26-byte frame that is bytes 2 to 21, so the length has to be written before the sum
        // is taken.
        EXPECT_EQ(u16(sealed, sealed.size() - 4), crcBitwise(sealed.mid(2, sealed.size() - 6)));
        EXPECT_EQ(sealed.right(2), hex("0d0a"));
        // ... and opened unchanged.
        EXPECT_EQ(factory.openFrame(sealed), sealed);
    }
}

TEST(VELKLinkMessageFactory, NothingProtectedBeforeTheFirstKeySchedule)
{
    VELKLinkMessageFactory factory;
    EXPECT_FALSE(factory.hasSessionKeys());
    EXPECT_TRUE(factory.sealFrame(plainFrame(0x0082, 1, QByteArray(8, 'x'))).isEmpty());
    QByteArray sealedLooking = plainFrame(0x8082, 1, QByteArray(24, 'x'));
    // With a correct length word and room for a 16-byte tag the frame has the shape of a sealed
    // one; what it lacks is a key to open it with.
    VELKLinkBytes::writeU16(sealedLooking, 2, quint16(sealedLooking.size()));
    EXPECT_TRUE(factory.openFrame(sealedLooking).isEmpty());
}

class SealedLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = exchange(client, serverSigningKeyPem());
        // A fatal failure in SetUp() keeps the test body from running, so no test works on a link
        // without keys.
        ASSERT_EQ(client.processKeyExchangeAnswer(server->answer),
                  VELKLinkMessageFactory::KeyExchangeAccepted)
            << client.keyExchangeError().toStdString();
        ASSERT_TRUE(client.hasSessionKeys());
    }
    VELKLinkMessageFactory client;
    std::unique_ptr<ServerSide> server;
};

TEST_F(SealedLink, HeartbeatGrowsByTheTag)
{
    const QByteArray plain = plainFrame(0x0082, 0x1111, hex("0000000000000005"));
    const QByteArray sealed = client.sealFrame(plain);
    ASSERT_EQ(sealed.size(), 40);
    EXPECT_EQ(u16(sealed, 2), 40);
    EXPECT_EQ(sealed.left(2), hex("ca11"));
    // Message id, serial and flag words stay readable: the receiver needs them to build the nonce
    // before it can decrypt.
    EXPECT_EQ(sealed.mid(4, 8), plain.mid(4, 8));
    EXPECT_NE(sealed.mid(12, 8), plain.mid(12, 8));
    // The sum runs over the ciphertext and tag: 40 bytes less the identifier, the check word and
    // the end marker leave 34.
    EXPECT_EQ(u16(sealed, 36), crcBitwise(sealed.mid(2, 34)));
    EXPECT_EQ(sealed.right(2), hex("0d0a"));
}

TEST_F(SealedLink, RoundTripBothWays)
{
    // An empty body still gets a tag, and 2048 is the largest body accepted.
    for (int bodySize : {0, 1, 8, 1400, 2048}) {
        QByteArray body(bodySize, Qt::Uninitialized);
        for (int i = 0; i < bodySize; ++i) {
            body[i] = char(i * 7);
        }
        const QByteArray up = plainFrame(0x00C1, quint16(100 + bodySize), body, 0xCA12);
        const QByteArray opened = server->peer.openFrame(client.sealFrame(up));
        ASSERT_EQ(opened.size(), up.size()) << bodySize;
        // Opening removes the tag and writes the length word anew. If it kept the sealed size, the
        // parser below would refuse the frame for its length.
        EXPECT_EQ(u16(opened, 2), up.size());
        EXPECT_EQ(opened.mid(4, up.size() - 8), up.mid(4, up.size() - 8));
        VELKLinkMessageBase parsed(opened);
        EXPECT_TRUE(parsed.isValid()) << parsed.errString().toStdString();
        EXPECT_EQ(parsed.body, body);

        const QByteArray down = plainFrame(0x80C1, quint16(200 + bodySize), body);
        const QByteArray sealedDown = server->peer.sealFrame(down);
        const QByteArray back = client.openFrame(sealedDown);
        ASSERT_EQ(back.size(), down.size());
        // The sender's check word (over the ciphertext) is kept.
        EXPECT_EQ(u16(back, back.size() - 4), u16(sealedDown, sealedDown.size() - 4));
        EXPECT_EQ(back.mid(4, down.size() - 8), down.mid(4, down.size() - 8));
    }
}

TEST_F(SealedLink, BodyOver2048BytesIsRefused)
{
    EXPECT_TRUE(client.sealFrame(plainFrame(0x0082, 1, QByteArray(2049, 'a'))).isEmpty());
    EXPECT_EQ(client.openSSLInterface()->lastError(),
              QStringLiteral("加密字节长度大于最大缓存字节长度（最大缓存字节长度为2048）！"));
    // The 32 bytes on top are the header (12), the tag (16) and the trailer (4).
    EXPECT_EQ(client.sealFrame(plainFrame(0x0082, 1, QByteArray(2048, 'a'))).size(), 2048 + 32);
}

TEST_F(SealedLink, FramesThatDoNotAuthenticateAreDropped)
{
    const QByteArray good = server->peer.sealFrame(plainFrame(0x8092, 9, QByteArray(69, 'z')));
    // The unchanged frame must open first; otherwise every case below would pass for the wrong
    // reason.
    ASSERT_FALSE(client.openFrame(good).isEmpty());

    struct Case
    {
        const char *name;
        std::function<void(QByteArray &)> change;
    };
    // Offset 14 is the third body byte; size - 5 is the last tag byte, just before the check word.
    // The header changes hit the low bytes of id, serial and flag words. 31 is one byte below the
    // smallest sealed frame (12 + 16 + 4) and 15 one below the smallest plain one.
    const Case cases[] = {
        {"flipped ciphertext bit", [](QByteArray &f) { f[14] = char(f[14] ^ 1); }},
        {"flipped tag bit", [](QByteArray &f) { f[f.size() - 5] = char(f[f.size() - 5] ^ 0x80); }},
        {"other serial (nonce)", [](QByteArray &f) { f[7] = char(f[7] ^ 1); }},
        {"other message id (nonce)", [](QByteArray &f) { f[5] = char(f[5] ^ 0x01); }},
        {"flag word A (nonce)", [](QByteArray &f) { f[9] = 1; }},
        {"flag word B bit 0x0002: no tag", [](QByteArray &f) { f[11] = 2; }},
        {"cut to 31 bytes", [](QByteArray &f) { f = f.left(31); }},
        {"cut to 15 bytes", [](QByteArray &f) { f = f.left(15); }},
    };
    for (const Case &c : cases) {
        QByteArray frame = good;
        c.change(frame);
        EXPECT_TRUE(client.openFrame(frame).isEmpty()) << c.name;
    }
    // A check word is never verified: a wrong one still opens.
    QByteArray wrongCheck = good;
    // This byte lies just behind the tag, so ciphertext and tag are untouched and still
    // authenticate.
    wrongCheck[wrongCheck.size() - 4] = char(wrongCheck[wrongCheck.size() - 4] ^ 0xFF);
    EXPECT_FALSE(client.openFrame(wrongCheck).isEmpty());
}

TEST_F(SealedLink, SameIdDifferentSerialGivesDifferentNonce)
{
    const QByteArray body(16, 'q');
    const QByteArray a = client.sealFrame(plainFrame(0x0082, 1, body));
    const QByteArray b = client.sealFrame(plainFrame(0x0082, 2, body));
    // Bytes 12 to 43 are the 16 of ciphertext and the 16 of tag. The header is left out because
    // the serials in it differ anyway.
    EXPECT_NE(a.mid(12, 32), b.mid(12, 32));
    // The same header under the same keys repeats the nonce: after the 16-bit
    // serial comes round the ciphertext repeats too (a protocol property).
    EXPECT_EQ(a, client.sealFrame(plainFrame(0x0082, 1, body)));
}

TEST(VELKLinkMessageFactory, NonceIsIvXorHeaderWords)
{
    ExposedFactory factory;
    ASSERT_TRUE(factory.setSessionKeys(QByteArray(16, 'k'), hex("000102030405060708090a0b"),
                                       QByteArray(16, 'r'), hex("ffffffffffffffffffffffff")));
    // The four words are laid over the last eight IV bytes in argument order: 0405 ^ 0001 = 0404,
    // 0607 ^ 0203 = 0404, 0809 ^ 0082 = 088b, 0a0b ^ a0b0 = aabb. The first four bytes stay as
    // they are.
    EXPECT_EQ(factory.buildNonce(0x0001, 0x0203, 0x0082, 0xA0B0, VELKLinkMessageFactory::Sending),
              hex("00010203 04040404 088b aabb"));
    // Words of zero leave the IV unchanged, which also shows that the direction selects the second
    // IV.
    EXPECT_EQ(factory.buildNonce(0, 0, 0, 0, VELKLinkMessageFactory::Receiving),
              hex("ffffffffffffffffffffffff"));
    EXPECT_EQ(ExposedFactory::keyDerivationInfo(hex("3006")),
              hex("0038") + QByteArray("AES_128_GCM_SHA256") + hex("3006"));
}

TEST(VELKLinkMessageFactory, ExtensionsHaveTheirWireForm)
{
    VELKLinkMessageFactory factory;
    const QByteArray share = factory.keyShareExtension();
    ASSERT_EQ(share.size(), 70);
    EXPECT_EQ(share.left(6), hex("003300420017"));
    // Whoever sends the share must keep the array it got: asking again returns a different one.
    EXPECT_NE(share, factory.keyShareExtension()); // a new pair each time
    const QByteArray device = factory.deviceIdExtension();
    ASSERT_EQ(device.size(), 12);
    // Type 0402, then the length 8, then the device id in big-endian order.
    EXPECT_EQ(device.left(4), hex("04020008"));
    EXPECT_EQ(qFromBigEndian<quint64>(device.constData() + 4), factory.deviceId());
}

TEST(VELKLinkMessageFactory, AnswerMustCarryTheServersSignature)
{
    // A key pair that is not the certificate's: a man in the middle.
    VELKOpenSSLInterface other;
    QByteArray x, y;
    ASSERT_TRUE(other.generateKeyPair(x, y));
    QByteArray foreignPem;
    {
        // Export through a fresh PEM made by the openssl library.
        EVP_PKEY *key = EVP_EC_gen("P-256");
        BIO *bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        char *data = nullptr;
        // The pointer leads into the BIO's own memory, so the bytes are copied before the BIO is
        // freed.
        const long size = BIO_get_mem_data(bio, &data);
        foreignPem = QByteArray(data, int(size));
        BIO_free(bio);
        EVP_PKEY_free(key);
    }
    VELKLinkMessageFactory client;
    auto server = exchange(client, foreignPem);
    EXPECT_EQ(client.processKeyExchangeAnswer(server->answer),
              VELKLinkMessageFactory::KeyExchangeBadSignature);
    EXPECT_EQ(client.keyExchangeError(), QStringLiteral("Signature verify failed!"));
    // The key share in this answer is usable, so it is the signature alone that keeps the keys
    // from being set.
    EXPECT_FALSE(client.hasSessionKeys());
    EXPECT_TRUE(client.sealFrame(plainFrame(0x0082, 1, QByteArray(8, 'x'))).isEmpty());

    // A sound answer with one signature byte changed.
    VELKLinkMessageFactory second;
    auto good = exchange(second, serverSigningKeyPem());
    QByteArray tampered = good->answer;
    // The last byte belongs to the second number of the signature, so its DER structure stays
    // intact and only the value is wrong.
    tampered[tampered.size() - 1] = char(tampered[tampered.size() - 1] ^ 1);
    EXPECT_EQ(second.processKeyExchangeAnswer(tampered), VELKLinkMessageFactory::KeyExchangeBadSignature);
    // A changed signed byte (the random number).
    tampered = good->answer;
    tampered[0] = char(tampered[0] ^ 1);
    EXPECT_EQ(second.processKeyExchangeAnswer(tampered), VELKLinkMessageFactory::KeyExchangeBadSignature);
    EXPECT_FALSE(second.hasSessionKeys());

    // Without a readable certificate nothing is trusted.
    VELKLinkMessageFactory third;
    third.setServerCertificate(hex("3082"));
    auto answer = exchange(third, serverSigningKeyPem());
    EXPECT_EQ(third.processKeyExchangeAnswer(answer->answer),
              VELKLinkMessageFactory::KeyExchangeBadSignature);
    // The result code is the same as for a wrong signature; only the text tells the two apart.
    EXPECT_EQ(third.keyExchangeError(), QStringLiteral("Analyzing cer data failed!"));
}

TEST(VELKLinkMessageFactory, AnswersThatYieldNoKeys)
{
    const QByteArray pem = serverSigningKeyPem();
    struct Case
    {
        const char *name;
        QByteArray body;
        VELKLinkMessageFactory::KeyExchangeResult result;
    };
    VELKOpenSSLInterface server;
    QByteArray x, y;
    ASSERT_TRUE(server.generateKeyPair(x, y));
    // The length is right, so this share gets past the size check and fails when the shared secret
    // is computed.
    const QByteArray offCurve = hex("003300420017") + QByteArray(64, '\x01');
    // The length 0x0010 matches the 16 bytes present (group and 14 of x), so the extension is well
    // formed but too short for a point.
    const QByteArray shortShare = hex("003300100017") + x.left(14);
    QByteArray overrun = answerBody(hex("000a00020017"), pem);
    // L goes from 6 to 7, so S would be read one byte late, as the low half of the real S and the
    // first signature byte, a length far beyond the body. The expected result is malformed, not a
    // bad signature, so the bounds are checked before the signature.
    overrun[7] = char(overrun[7] + 1); // L one byte more than the body has
    const Case cases[] = {
        {"no key share", answerBody(hex("000a00020017"), pem), VELKLinkMessageFactory::KeyExchangeNoKeyShare},
        {"point not on the curve", answerBody(offCurve, pem),
         VELKLinkMessageFactory::KeyExchangeKeyScheduleFailed},
        {"key share below 66 bytes", answerBody(shortShare, pem),
         VELKLinkMessageFactory::KeyExchangeKeyScheduleFailed},
        {"extension length overruns", overrun, VELKLinkMessageFactory::KeyExchangeMalformed},
        {"7 bytes", hex("01020304130100"), VELKLinkMessageFactory::KeyExchangeMalformed},
    };
    for (const Case &c : cases) {
        VELKLinkMessageFactory client;
        // Creates the client's key pair, so that a missing one cannot be the cause of a refusal.
        client.keyShareExtension();
        EXPECT_EQ(client.processKeyExchangeAnswer(c.body), c.result) << c.name;
        EXPECT_FALSE(client.hasSessionKeys()) << c.name;
    }
}

TEST(VELKLinkMessageFactory, LaterExchangeReplacesKeys)
{
    VELKLinkMessageFactory client;
    auto first = exchange(client, serverSigningKeyPem());
    ASSERT_EQ(client.processKeyExchangeAnswer(first->answer), VELKLinkMessageFactory::KeyExchangeAccepted);
    auto second = exchange(client, serverSigningKeyPem());
    ASSERT_EQ(client.processKeyExchangeAnswer(second->answer), VELKLinkMessageFactory::KeyExchangeAccepted);
    const QByteArray sealed = client.sealFrame(plainFrame(0x0082, 5, QByteArray(8, 'h')));
    // The client seals with the newest keys alone: the second peer opens the frame and the first,
    // still on the old keys, cannot.
    EXPECT_FALSE(second->peer.openFrame(sealed).isEmpty());
    EXPECT_TRUE(first->peer.openFrame(sealed).isEmpty());
}

TEST(VELKOpenSSLInterface, LimitsAndTexts)
{
    VELKOpenSSLInterface crypto;
    bool ok = true;
    EXPECT_TRUE(crypto.hkdfExpand(QByteArray(32, 's'), "info", 1025, &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(crypto.lastError(), QStringLiteral("指定输出长度取值有误，有效取值为：[0, 1024]！"));
    EXPECT_EQ(crypto.hkdfExpand(QByteArray(32, 's'), "info", 1024, &ok).size(), 1024);
    EXPECT_TRUE(ok);
    // A successful call resets the text left by the failed one before it.
    EXPECT_EQ(crypto.lastError(), QStringLiteral("No error!"));

    QByteArray tag;
    const QByteArray key(16, 'k');
    const QByteArray nonce(12, 'n');
    EXPECT_TRUE(crypto.aes128GcmEncrypt(QByteArray(2049, 'p'), tag, key, nonce, &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(
        crypto.aes128GcmDecrypt(QByteArray(2049, 'c'), QByteArray(16, 't'), key, nonce, &ok).isEmpty());
    EXPECT_EQ(crypto.lastError(),
              QStringLiteral("解码字节长度超过最大缓存字节长度（最大缓存字节长度为2048）！"));
    const QByteArray ct = crypto.aes128GcmEncrypt(QByteArray("hello"), tag, key, nonce, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(crypto.aes128GcmDecrypt(ct, tag, key, nonce, &ok), QByteArray("hello"));
    EXPECT_TRUE(ok);
    // A missing tag, one cut to 12 bytes and a wrong one of full length all end in the same error.
    // Callers have to look at ok, since an empty result is also what an empty plaintext decrypts
    // to.
    for (const QByteArray &badTag : {QByteArray(), tag.left(12), QByteArray(16, '\0')}) {
        EXPECT_TRUE(crypto.aes128GcmDecrypt(ct, badTag, key, nonce, &ok).isEmpty());
        EXPECT_FALSE(ok);
        EXPECT_EQ(crypto.lastError(), QStringLiteral("解密检验失败，数据可能已被篡改！"));
    }

    QString error;
    EXPECT_FALSE(crypto.verifySignature("data", hex("3006"), QByteArray(), error));
    EXPECT_EQ(error, QStringLiteral("Analyzing cer data failed!"));
    QByteArray x, y;
    EXPECT_TRUE(crypto.ecdhSharedSecret(x, y).isEmpty()); // no key pair yet
}

// ---- stream and datagram layers ---------------------------------------------

QByteArray clearFrame(quint16 serial, const QByteArray &body)
{
    // A clear 0x8011 frame comes out of openFrame() unchanged, so the stream tests can compare
    // what is emitted with what was fed in. The zero check word does no harm, as it is not
    // verified.
    QByteArray f = plainFrame(0x8011, serial, body);
    VELKLinkBytes::writeU16(f, 2, quint16(f.size()));
    return f;
}

TEST(VELKLinkMessageFactoryTcp, SplitsTheStream)
{
    const QByteArray a = clearFrame(1, hex("0102030405060708"));
    const QByteArray b = clearFrame(2, hex("aabb"));
    QByteArray badEnd = clearFrame(3, hex("99"));
    badEnd[badEnd.size() - 2] = 0x0A;
    badEnd[badEnd.size() - 1] = 0x0D;
    QByteArray zeroLength = hex("ca11 0000 8011 0004 0000 0000 0000 0000");

    struct Case
    {
        const char *name;
        QList<QByteArray> appends; // one appendBytes() each
        QList<QByteArray> cooked;  // frames emitted, in order
    };
    // Each append emits one frame at most, and an empty append serves as the tick that moves on.
    // Without a valid start, one append drops two bytes. So one stray byte puts every later look
    // at an odd place and the frame is never found, while the 16 bytes with length word 0 take
    // eight appends and the frame behind them comes with the ninth. A bad end marker drops its
    // whole 17-byte frame at once.
    const Case cases[] = {
        {"one frame", {a}, {a}},
        {"two frames in one read: one per append", {a + b}, {a}},
        {"two frames, then a tick", {a + b, QByteArray()}, {a, b}},
        {"byte by byte",
         [&] {
             QList<QByteArray> l;
             for (char c : a) {
                 l << QByteArray(1, c);
             }
             return l;
         }(),
         {a}},
        {"two stray bytes resynchronise", {hex("0000") + a}, {}},
        {"two stray bytes, then a tick", {hex("0000") + a, QByteArray()}, {a}},
        {"one stray byte costs the frame",
         {hex("00") + a, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}},
         {}},
        {"trailer 0A 0D dropped whole", {badEnd + a, QByteArray()}, {a}},
        {"length word 0 does not stall", {zeroLength + a, {}, {}, {}, {}, {}, {}, {}, {}}, {a}},
        {"half a frame waits", {a.left(10)}, {}},
    };
    for (const Case &c : cases) {
        VELKLinkMessageFactoryTcp factory;
        // The signal is emitted inside appendBytes(), so the spy has to be attached before the
        // first bytes go in.
        QSignalSpy spy(&factory, &VELKLinkMessageFactoryTcp::messageCooked);
        for (const QByteArray &bytes : c.appends) {
            factory.appendBytes(bytes);
        }
        QList<QByteArray> got;
        for (const auto &args : spy) {
            got << args.at(0).toByteArray();
        }
        EXPECT_EQ(got, c.cooked) << c.name;
    }
}

TEST(VELKLinkMessageFactoryTcp, ForgedProtectedFrameIsNotCooked)
{
    VELKLinkMessageFactoryTcp factory;
    ASSERT_TRUE(factory.setSessionKeys(QByteArray(16, 'a'), QByteArray(12, 'b'), QByteArray(16, 'c'),
                                       QByteArray(12, 'd')));
    QSignalSpy spy(&factory, &VELKLinkMessageFactoryTcp::messageCooked);
    // Nine body bytes and an all-zero tag; the length word set next makes the frame complete, so
    // it reaches the opening step.
    QByteArray forged = plainFrame(0x8086, 4, QByteArray(9 + 16, '\0'));
    VELKLinkBytes::writeU16(forged, 2, quint16(forged.size()));
    factory.appendBytes(forged);
    EXPECT_EQ(spy.count(), 0);
    // A frame that fails to open still leaves the buffer, so it cannot block the ones behind it.
    EXPECT_EQ(factory.bufferedBytes(), 0);
}

TEST(VELKLinkMessageFactoryUdp, OpensEachDatagram)
{
    VELKLinkMessageFactoryUdp client;
    VELKLinkMessageFactory server;
    const QByteArray key(16, 'K'), iv(12, 'I'), key2(16, 'L'), iv2(12, 'J');
    ASSERT_TRUE(client.setSessionKeys(key, iv, key2, iv2));
    // The server gets the same pairs swapped: what one side sends with, the other receives with.
    ASSERT_TRUE(server.setSessionKeys(key2, iv2, key, iv));
    QSignalSpy spy(&client, &VELKLinkMessageFactoryUdp::messageCooked);
    const QByteArray plain = plainFrame(0x80C1, 77, QByteArray(1400, 'v'), 0xCA12);
    const QByteArray sealed = server.sealFrame(plain);
    client.appendDatagram(sealed);
    // A datagram stands alone: the cut one is dropped rather than held for more bytes, and the
    // next one opens as usual.
    client.appendDatagram(sealed.left(sealed.size() - 1)); // cut datagram
    client.appendDatagram(clearFrame(5, hex("00")));       // clear 0x8011 passes
    ASSERT_EQ(spy.count(), 2);
    const QByteArray opened = spy.at(0).at(0).toByteArray();
    // 1408 is the eight header bytes from the message id on plus the 1400 of body; the opened
    // length 1416 adds the first four bytes and the trailer, without the tag.
    EXPECT_EQ(opened.mid(4, 1408), plain.mid(4, 1408));
    EXPECT_EQ(u16(opened, 2), 1416);
}

} // namespace
