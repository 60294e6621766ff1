// The cloud simulator, started through its test fixture, checked by clients
// that share no code with it: raw frames and OpenSSL EVP here, the openssl
// command line in selfcheck.py, a Python client in flow_check.py.
#include "CloudSimulator.h"
#include "stretched_wait.h"

#include "busy_loops.h"
#include "qt_printers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include <memory>
#include <thread>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Root of the source tree, set at compile time; the Python scripts and the server certificate are
// found below it, whatever the working directory.
const QString kTop = QStringLiteral(KESTROW_SOURCE_DIR);

// Makes an OpenSSL free function part of the deleter's type, so the deleter holds no state and the
// aliases below need no constructor argument. unique_ptr skips the deleter on null, so a failed
// OpenSSL constructor leaves an empty pointer that can be tested.
template<typename T, void (*F)(T *)> struct Deleter
{
    void operator()(T *p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;

// CRC-16 bit by bit, highest bit first: polynomial 0x1021, start value 0, no final XOR. Empty
// input gives 0. For the single byte 01 the register starts at 0x0100, seven shifts bring it to
// 0x8000, and the eighth pushes the bit out and leaves 0x1021.
quint16 crc16(const QByteArray &data)
{
    quint16 crc = 0;
    for (const char c : data) {
        crc ^= static_cast<quint16>(static_cast<quint8>(c) << 8);
        for (int i = 0; i < 8; ++i) {
            crc = (crc & 0x8000) ? static_cast<quint16>((crc << 1) ^ 0x1021) : static_cast<quint16>(crc << 1);
        }
    }
    return crc;
}

QByteArray be16(quint16 v)
{
    QByteArray b(2, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// Reads a big-endian word without a bounds check: offset + 2 must lie within b.
quint16 word(const QByteArray &b, int offset)
{
    return qFromBigEndian<quint16>(b.constData() + offset);
}

// ident | length | id | serial | flag A | flag B | body | check | 0D 0A
QByteArray frame(quint16 id, quint16 serial, const QByteArray &wireBody)
{
    // The length word counts the whole frame: 12 bytes of header, the body, 2 of check and 2 of
    // end mark. An 8-byte body thus gives 24. Both flag words are sent as 0.
    QByteArray f = be16(0xCA11) + be16(static_cast<quint16>(16 + wireBody.size())) + be16(id) + be16(serial) +
                   be16(0) + be16(0) + wireBody;
    // The check runs from the length word to the end of the body, leaving out the two ident bytes
    // before it and the trailer after it.
    return f + be16(crc16(f.mid(2))) + QByteArray("\x0d\x0a", 2);
}

// The nonce of one frame: the first four bytes of the 12-byte IV stay, the last eight are XORed
// with words of the header. For id 0x0082, serial 0x1235 and zero flags the mix is 00 00 00 00 00
// 82 12 35, so bytes 9 to 11 change. The serial must differ between frames of one id under the
// same key, since GCM must not see a nonce twice.
QByteArray nonce(const QByteArray &iv, const QByteArray &header)
{
    QByteArray n = iv;
    // flag B, flag A, id, serial of the frame's own header
    const QByteArray mix = header.mid(10, 2) + header.mid(8, 2) + header.mid(4, 2) + header.mid(6, 2);
    for (int i = 0; i < 8; ++i) {
        n[4 + i] = static_cast<char>(n[4 + i] ^ mix[i]);
    }
    return n;
}

// AES-128-GCM in one call, for a 16-byte key and a 12-byte iv, the length EVP takes by default.
// Encrypting fills tag; decrypting reads it. No additional data is passed, so the header is bound
// to the frame through the nonce alone. A failed init returns an empty array, a wrong tag the ten
// bytes "tag failed", which callers tell from a plain text by its length.
QByteArray gcm(bool encrypt, const QByteArray &key, const QByteArray &iv, const QByteArray &in,
               QByteArray *tag)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    QByteArray out(in.size(), '\0');
    int len = 0;
    auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    auto *n = reinterpret_cast<const unsigned char *>(iv.constData());
    const int init = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, k, n)
                             : EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, k, n);
    if (init != 1) {
        return {};
    }
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    auto *i = reinterpret_cast<const unsigned char *>(in.constData());
    if (encrypt) {
        EVP_EncryptUpdate(ctx.get(), o, &len, i, static_cast<int>(in.size()));
        // GCM is a stream mode: the update has already written as many bytes as went in, and the
        // final call adds none but completes the tag, so the tag can be fetched only after it.
        EVP_EncryptFinal_ex(ctx.get(), o + len, &len);
        tag->resize(16);
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag->data());
        return out;
    }
    EVP_DecryptUpdate(ctx.get(), o, &len, i, static_cast<int>(in.size()));
    // The tag has to be set before the final call, which is where it is compared; until that
    // succeeds the bytes in out are unverified.
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag->data());
    if (EVP_DecryptFinal_ex(ctx.get(), o + len, &len) != 1) {
        return QByteArray("tag failed");
    }
    return out;
}

// A client of the TCP link written with OpenSSL EVP calls only.
class RawClient
{
public:
    // The socket is driven by blocking waits, so the client needs no event loop of its own.
    bool connect(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(5000);
    }

    void send(const QByteArray &bytes)
    {
        // write() only queues the bytes; the wait below pushes them out to the system.
        socket.write(bytes);
        socket.waitForBytesWritten(5000);
    }

    // The next whole frame, or empty after timeoutMs.
    QByteArray receive(int timeoutMs = 5000)
    {
        // TCP keeps no frame borders, so bytes gather in buffer until the length word, readable
        // from four bytes on, is satisfied. What follows the frame stays there for the next call.
        // The timeout holds for each wait, so a frame that arrives in pieces can take longer in
        // total.
        for (;;) {
            if (buffer.size() >= 4) {
                const int length = word(buffer, 2);
                if (buffer.size() >= length) {
                    const QByteArray f = buffer.left(length);
                    buffer.remove(0, length);
                    return f;
                }
            }
            if (!socket.waitForReadyRead(timeoutMs)) {
                return {};
            }
            buffer += socket.readAll();
        }
    }

    // 0x0010: random | c | 13 01 | E | 000A groups | 0033 share | 00 00
    QByteArray exchangeRequest(quint16 serial)
    {
        // Each request makes a fresh key pair and keeps it in key: processAnswer() derives with
        // it, so it must follow this call on the same client.
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        unsigned char point[65];
        size_t n = 0;
        EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &n);
        // The public point is 65 bytes: 04 for the uncompressed form, then X and Y. The wire
        // carries the 64 bytes without the 04. The share's length 0x0042 is 66, two bytes of group
        // and 64 of point.
        const QByteArray share = QByteArray::fromHex("00330042") + QByteArray::fromHex("0017") +
                                 QByteArray(reinterpret_cast<char *>(point) + 1, 64);
        // 6 bytes of groups and 70 of share make 76, the value of the length word in front of
        // them.
        const QByteArray exts = QByteArray::fromHex("000a00020017") + share;
        const QByteArray body = QByteArray::fromHex("0102030400021301") +
                                be16(static_cast<quint16>(exts.size())) + exts + QByteArray(2, '\0');
        return frame(0x0010, serial, body);
    }

    // Checks the answer's signature against the certificate, derives the keys.
    bool processAnswer(const QByteArray &answer, QString *why)
    {
        // Drops the 12 header bytes and the 4 of the trailer. The extensions' length L is at 6 and
        // they start at 8; the signature's length S is at 8 + L and the signature at 10 + L. With
        // L = 70 and S = 71 the signature starts at 80 and the body has 151 bytes.
        const QByteArray body = answer.mid(12, answer.size() - 16);
        const int l = word(body, 6);
        const int s = word(body, 8 + l);
        // The two lengths must account for every byte of the body, so that the slices below hold
        // exactly what they name.
        if (body.size() != l + s + 10) {
            *why = QStringLiteral("answer body of %1 bytes, L=%2 S=%3").arg(body.size()).arg(l).arg(s);
            return false;
        }
        // The signature covers everything before its own length word, the server's key share
        // included.
        const QByteArray signedPart = body.left(8 + l);
        const QByteArray signature = body.mid(10 + l, s);

        QFile cerFile(kTop + QStringLiteral("/cloud/link/cer/velk-as-101-server.cer"));
        cerFile.open(QIODevice::ReadOnly);
        const QByteArray der = cerFile.readAll();
        // d2i_X509 moves the pointer it is given past what it parsed, hence a separate p rather
        // than the array's own pointer.
        auto *p = reinterpret_cast<const unsigned char *>(der.constData());
        Cert cert(d2i_X509(nullptr, &p, der.size()));
        PKey serverKey(cert ? X509_get_pubkey(cert.get()) : nullptr);
        MdCtx md(EVP_MD_CTX_new());
        // A signature that does not verify is recorded, not returned as a failure: the keys are
        // still derived, and the test of the wrong_key fault relies on this function succeeding
        // while signatureValid is false. An unreadable certificate leads to false as well.
        signatureValid =
            serverKey &&
            EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, serverKey.get()) == 1 &&
            EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                             static_cast<size_t>(signature.size()),
                             reinterpret_cast<const unsigned char *>(signedPart.constData()),
                             static_cast<size_t>(signedPart.size())) == 1;

        QByteArray point;
        // Walks the extensions, each a type word, a length word and that many bytes, while a whole
        // four-byte head still fits. In the share, pos + 6 skips type, length and group, and the
        // 04 that the wire leaves out is put back, as OpenSSL expects it.
        for (int pos = 8; pos + 4 <= 8 + l;) {
            const int type = word(body, pos);
            const int n = word(body, pos + 2);
            if (type == 0x0033 && n == 66) {
                point = QByteArray(1, '\x04') + body.mid(pos + 6, 64);
            }
            pos += 4 + n;
        }
        if (point.isEmpty()) {
            *why = QStringLiteral("no key share");
            return false;
        }
        // A writable array because OSSL_PARAM takes a char pointer without const; a size of 0 lets
        // OpenSSL measure the string.
        char group[] = "prime256v1";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                               OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                                                 static_cast<size_t>(point.size())),
                               OSSL_PARAM_construct_end()};
        PKeyCtx fromData(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
        // Stays null if the point is refused, for instance when it is not on the curve; the check
        // of peer below catches that.
        EVP_PKEY *peerRaw = nullptr;
        EVP_PKEY_fromdata_init(fromData.get());
        EVP_PKEY_fromdata(fromData.get(), &peerRaw, EVP_PKEY_PUBLIC_KEY, params);
        PKey peer(peerRaw);
        PKeyCtx derive(EVP_PKEY_CTX_new(key.get(), nullptr));
        // An ECDH secret on P-256 is the X coordinate of the shared point, 32 bytes.
        unsigned char secret[32];
        size_t secretLength = sizeof secret;
        if (!peer || EVP_PKEY_derive_init(derive.get()) != 1 ||
            EVP_PKEY_derive_set_peer(derive.get(), peer.get()) != 1 ||
            EVP_PKEY_derive(derive.get(), secret, &secretLength) != 1) {
            *why = QStringLiteral("ECDH failed");
            return false;
        }

        // 0x0038 is 56, the number of bytes derived below. With the signature in the info, the
        // keys are tied to this very answer: a changed signature gives other keys even for the
        // same secret.
        const QByteArray info = QByteArray::fromHex("0038") + QByteArray("AES_128_GCM_SHA256") + signature;
        EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
        EVP_KDF_CTX *kctx = EVP_KDF_CTX_new(kdf);
        // The context holds its own reference to the algorithm, so this one can go at once.
        EVP_KDF_free(kdf);
        // Expand only: the ECDH secret itself serves as the pseudorandom key, with no extract step
        // and no salt. Running both steps would give other keys than the simulator's.
        int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
        char digest[] = "SHA256";
        OSSL_PARAM kp[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
                           OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secret, secretLength),
                           OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                             const_cast<char *>(info.constData()),
                                                             static_cast<size_t>(info.size())),
                           OSSL_PARAM_construct_end()};
        // What the 56 bytes hold: 0 to 15 the key this client seals with, 16 to 31 the key it
        // opens with, 32 to 43 the IV for sealing, 44 to 55 the IV for opening.
        okm.resize(56);
        const int ok = EVP_KDF_derive(kctx, reinterpret_cast<unsigned char *>(okm.data()), 56, kp);
        EVP_KDF_CTX_free(kctx);
        if (ok != 1) {
            *why = QStringLiteral("HKDF failed");
            return false;
        }
        return true;
    }

    // Encrypts body and frames it with its tag behind it. processAnswer() must have succeeded
    // first, as okm is empty until then.
    QByteArray seal(quint16 id, quint16 serial, const QByteArray &body)
    {
        // The header of an empty frame will do although its length word is wrong for the sealed
        // one: nonce() reads only bytes 4 to 11, from the id to flag B.
        const QByteArray header = frame(id, serial, {}).left(12);
        QByteArray tag;
        const QByteArray ct = gcm(true, okm.mid(0, 16), nonce(okm.mid(32, 12), header), body, &tag);
        return frame(id, serial, ct + tag);
    }

    // The reverse of seal(), with the other key and IV. The nonce comes from the received header,
    // whose flag A echoes the serial in the simulator's replies. f must have at least 32 bytes:
    // header, tag and trailer.
    QByteArray open(const QByteArray &f)
    {
        const QByteArray header = f.left(12);
        const QByteArray wireBody = f.mid(12, f.size() - 16);
        QByteArray tag = wireBody.right(16);
        return gcm(false, okm.mid(16, 16), nonce(okm.mid(44, 12), header),
                   wireBody.left(wireBody.size() - 16), &tag);
    }

    QTcpSocket socket;
    // Bytes received but not yet returned by receive() as a frame.
    QByteArray buffer;
    PKey key;
    // Key material from processAnswer(), shared by seal() and open().
    QByteArray okm;
    bool signatureValid = false;
};

TEST(CloudSimulator, CryptoAgreesWithOpensslCommandLine)
{
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(CloudSimulator::pythonProgram(), {kTop + QStringLiteral("/tools/cloudsim/selfcheck.py")});
    ASSERT_TRUE(kestrow_test::waitForFinished(check, 60000));
    const QByteArray output = check.readAll();
    // Standard error is merged into the output, so a Python traceback shows up in the failure
    // message.
    EXPECT_EQ(check.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("0 failure(s)")) << output.constData();
}

TEST(CloudSimulator, AnswersKeyExchangeAndSealedHeartbeat)
{
    CloudSimulator sim;
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
    EXPECT_NE(sim.tcpPort(), 0);
    EXPECT_NE(sim.udpPort(), 0);
    EXPECT_NE(sim.udpForeignPort(), sim.udpPort());
    ASSERT_TRUE(sim.subscribe()) << qPrintable(sim.errorString());
    // The spy stands before the client sends anything, so the first signal it holds is the key
    // exchange and the second the heartbeat.
    QSignalSpy frames(&sim, &CloudSimulator::frameReceived);

    RawClient client;
    ASSERT_TRUE(client.connect(sim.tcpPort()));
    client.send(client.exchangeRequest(0x1234));
    const QByteArray answer = client.receive();
    // 16 bytes are an empty frame; with fewer, the word reads below would run past the end.
    ASSERT_GE(answer.size(), 16);
    // An answer carries the request's id with the top bit set: 0x0010 becomes 0x8010, and further
    // down 0x0082 becomes 0x8082.
    EXPECT_EQ(word(answer, 4), 0x8010);
    EXPECT_EQ(word(answer, 6), 0x1234) << "serial word";
    EXPECT_EQ(word(answer, 8), 0x1234) << "flag word A";
    // size - 6 leaves out the two ident bytes and the four of the trailer, the same range that
    // frame() covers.
    EXPECT_EQ(word(answer, answer.size() - 4), crc16(answer.mid(2, answer.size() - 6)));
    QString why;
    ASSERT_TRUE(client.processAnswer(answer, &why)) << qPrintable(why);
    EXPECT_TRUE(client.signatureValid);

    const QByteArray timestamp = QByteArray::fromHex("0000018c00000001");
    const QByteArray heartbeat = client.seal(0x0082, 0x1235, timestamp);
    // 12 of header, 8 of timestamp, 16 of tag and 4 of trailer.
    EXPECT_EQ(heartbeat.size(), 40);
    client.send(heartbeat);
    const QByteArray reply = client.receive();
    ASSERT_EQ(reply.size(), 40);
    EXPECT_EQ(word(reply, 4), 0x8082);
    EXPECT_EQ(word(reply, 6), 0x1235);
    EXPECT_EQ(word(reply, 8), 0x1235);
    // The length shows that the tag matched: the error text from gcm() has ten bytes, not eight.
    EXPECT_EQ(client.open(reply).size(), 8);

    // The simulator opened our frame: its log holds the plain timestamp.
    ASSERT_TRUE(frames.count() >= 2 || frames.wait(5000));
    // One wait may end with just one of the two signals in, so it is repeated until both are
    // there. It must not run once they are, as it would then wait for a third.
    while (frames.count() < 2) {
        ASSERT_TRUE(frames.wait(5000));
    }
    EXPECT_EQ(frames.at(1).at(1).toInt(), 0x0082);
    const QJsonArray log = sim.receivedFrames();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log.at(1)[QStringLiteral("body")].toString(), QStringLiteral("0000018c00000001"));
    EXPECT_TRUE(log.at(1)[QStringLiteral("crc")].toBool());

    // A tampered tag is dropped, not answered, and counted.
    QByteArray bad = client.seal(0x0082, 0x1236, timestamp);
    // The fifth byte from the end is the last one of the tag, right before the trailer.
    bad[bad.size() - 5] = static_cast<char>(bad[bad.size() - 5] ^ 1);
    // The check is computed anew over the changed tag, so the frame passes the CRC and fails at
    // the tag, which is the case meant here.
    bad.replace(bad.size() - 4, 2, be16(crc16(bad.mid(2, bad.size() - 6))));
    client.send(bad);
    client.send(client.seal(0x0082, 0x1237, timestamp));
    // Answers come in order on the one connection: that the next frame carries 0x1237 shows that
    // none was sent for 0x1236.
    EXPECT_EQ(word(client.receive(), 6), 0x1237);
    EXPECT_EQ(sim.status()
                  .value(QStringLiteral("counters"))
                  .toObject()
                  .value(QStringLiteral("tcp_open_failed"))
                  .toInt(),
              1);
}

TEST(CloudSimulator, FaultsFromCommandLineAndControlChannel)
{
    CloudSimulator sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--refuse-exchange"), QStringLiteral("109"),
                           QStringLiteral("--refuse-link"), QStringLiteral("tcp")}))
        << qPrintable(sim.errorString());
    RawClient refused;
    ASSERT_TRUE(refused.connect(sim.tcpPort()));
    refused.send(refused.exchangeRequest(7));
    const QByteArray failure = refused.receive();
    // A refusal is a frame with a body of eight bytes; the code given on the command line stands
    // in byte 5 of that body.
    ASSERT_EQ(failure.size(), 16 + 8);
    EXPECT_EQ(word(failure, 4), 0x8011);
    EXPECT_EQ(static_cast<quint8>(failure[12 + 5]), 109);

    // Over the control channel the running simulator changes its mind: the exchange refused above
    // is now answered, but signed so that the certificate does not confirm it.
    ASSERT_TRUE(sim.setFaults(
        {{QStringLiteral("exchange_tcp"), QStringLiteral("answer")}, {QStringLiteral("wrong_key"), true}}));
    RawClient fooled;
    ASSERT_TRUE(fooled.connect(sim.tcpPort()));
    fooled.send(fooled.exchangeRequest(8));
    QString why;
    ASSERT_TRUE(fooled.processAnswer(fooled.receive(), &why)) << qPrintable(why);
    EXPECT_FALSE(fooled.signatureValid);

    EXPECT_FALSE(sim.setFaults({{QStringLiteral("no_such_fault"), 1}}));
    EXPECT_TRUE(sim.errorString().contains(QStringLiteral("no_such_fault")));
    // Clears wrong_key and the rest, so that drop_after alone acts on the next client.
    ASSERT_TRUE(sim.resetFaults());
    ASSERT_TRUE(sim.setFaults({{QStringLiteral("drop_after"), 1}}));
    RawClient dropped;
    ASSERT_TRUE(dropped.connect(sim.tcpPort()));
    dropped.send(dropped.exchangeRequest(9));
    EXPECT_EQ(word(dropped.receive(), 4), 0x8010);
    // The close may already have been noticed while the answer was read, and waitForDisconnected()
    // returns false on a socket that is not connected; hence the look at the state first.
    EXPECT_TRUE(dropped.socket.state() == QAbstractSocket::UnconnectedState ||
                dropped.socket.waitForDisconnected(5000));
}

// Runs a Python client of tests/tools/cloudsim against a fresh simulator; it
// ends with 0 when all its checks passed.
void runPythonClient(const char *script)
{
    // The ASSERT macros return from the function they stand in, which must therefore be void. They
    // end this helper, not the calling test, so the tests make the call their last statement.
    CloudSimulator sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--log-level"), QStringLiteral("warning")}))
        << qPrintable(sim.errorString());
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(CloudSimulator::pythonProgram(),
                 {kTop + QStringLiteral("/tests/tools/cloudsim/") + QLatin1String(script), QStringLiteral("--tcp"),
                  QString::number(sim.tcpPort()), QStringLiteral("--udp"), QString::number(sim.udpPort()),
                  QStringLiteral("--control"), QString::number(sim.controlPort())});
    ASSERT_TRUE(kestrow_test::waitForFinished(client, 90000));
    const QByteArray output = client.readAll();
    // The simulator's log is added to the client's output, since a failed check may have its cause
    // on either side.
    EXPECT_EQ(client.exitCode(), 0) << output.constData() << "\nsimulator log:\n" << sim.logText().constData();
}

TEST(CloudSimulator, ServesTheWholeSessionFamilyToAPythonClient)
{
    runPythonClient("flow_check.py");
}

TEST(CloudSimulator, BindsUnbindsAndRenamesTeamTerminalsForTwoPythonClients)
{
    runPythonClient("team_terminals_check.py");
}

// The state file (--state-file): what clients change outlives a run, a
// damaged file is put aside (state_check.py runs the simulator itself).
TEST(CloudSimulator, KeepsWhatClientsChangedInItsStateFileAcrossRuns)
{
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(CloudSimulator::pythonProgram(), {kTop + QStringLiteral("/tests/tools/cloudsim/state_check.py")});
    ASSERT_TRUE(kestrow_test::waitForFinished(check, 90000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAll().constData();
}

TEST(CloudSimulator, StartReportsABadDataFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"accounts": [{"phone": "13800000001", "password": "x", "cid": "short"}]})");
    // Closing flushes the text to the disk before the simulator reads it.
    file.close();
    CloudSimulator sim;
    // The cid is the bad field, and the message must give its path within the file, so that a user
    // can find the entry.
    EXPECT_FALSE(sim.start({}, path));
    EXPECT_TRUE(sim.errorString().contains(QStringLiteral("accounts[0].cid")))
        << qPrintable(sim.errorString());
    EXPECT_FALSE(sim.isRunning());
}

// A start that hangs (here on a FIFO in the place of the tokens file, after
// saying that the state file is damaged) fails once it has been blocked for
// its time, and the failure says what the simulator printed.
TEST(CloudSimulator, AStartThatHangsFailsSayingWhatItPrinted)
{
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("state.json"));
    const QString tokens = dir.filePath(QStringLiteral("tokens"));
    QFile file(state);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A lone brace is no complete JSON, so the state file counts as damaged and the simulator
    // prints that before it comes to the tokens file.
    file.write("{");
    file.close();
    // Opening a FIFO for reading blocks until someone opens it for writing, and nobody does here.
    // The simulator hangs without using the CPU, so the 2000 ms given to start() run out.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tokens).constData(), 0600), 0);
    CloudSimulator sim;
    EXPECT_FALSE(sim.start({QStringLiteral("--state-file"), state, QStringLiteral("--tokens-file"), tokens},
                           {}, 2000));
    EXPECT_TRUE(sim.errorString().contains(QStringLiteral("no ready line after")))
        << qPrintable(sim.errorString());
    EXPECT_TRUE(sim.errorString().contains(QStringLiteral("blocked"))) << qPrintable(sim.errorString());
    EXPECT_TRUE(sim.errorString().contains(QStringLiteral("the state file %1 is damaged").arg(state)))
        << qPrintable(sim.errorString());
    EXPECT_FALSE(sim.isRunning());
}

// A start that a busy machine keeps waiting for a CPU is waited for, however
// long: only the simulator's own time bounds it. Started on one CPU with a
// dozen busy loops there, it waits for that CPU far longer than it runs
// (about half a second, once a first start has left Python's bytecode).
TEST(CloudSimulator, AStartKeptWaitingForACpuIsWaitedFor)
{
    constexpr int OwnTimeMs = 2000;
    constexpr int Loops = 12;
    {
        // Leaves the bytecode behind for the measured start; the block ends this simulator before
        // the load begins.
        CloudSimulator first;
        ASSERT_TRUE(first.start()) << qPrintable(first.errorString());
    }
    bool started = false;
    int loops = 0;
    qint64 readyAfterMs = 0;
    QString error;
    // A thread of its own because the affinity set here holds for the calling thread and is
    // inherited by the processes it starts; the main thread and later tests keep all their CPUs.
    // The results go out through captured variables, read after join(), as an ASSERT in here would
    // not end the test.
    std::thread starter([&] {
        // What this thread starts runs where it does.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(::sched_getcpu(), &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) {
            error = QStringLiteral("no CPU of its own: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            return;
        }
        // Started after the pinning, so the loops share the simulator's CPU. With 12 loops it gets
        // about a thirteenth: half a second of work takes some 6.5 s, well beyond OwnTimeMs.
        // Declared before the simulator, the load outlives it.
        const kestrow_test::BusyLoops load(Loops);
        loops = load.running();
        CloudSimulator sim;
        QElapsedTimer clock;
        clock.start();
        started = sim.start({}, {}, OwnTimeMs);
        readyAfterMs = clock.elapsed();
        error = sim.errorString();
    });
    starter.join();
    // If the pinning failed, loops is still 0 and this reports the reason kept in error.
    ASSERT_EQ(loops, Loops) << qPrintable(error);
    ASSERT_TRUE(started) << qPrintable(error);
    // A start within its own time would have passed without any allowance for waiting, so the test
    // is skipped rather than counted as passed.
    if (readyAfterMs < OwnTimeMs) {
        GTEST_SKIP() << "the simulator was ready after " << readyAfterMs
                     << " ms: this machine did not keep it waiting beyond its own time, which shows nothing";
    }
    qInfo() << "ready after" << readyAfterMs << "ms, more than the" << OwnTimeMs
            << "ms of its own it may use";
}

TEST(CloudSimulator, VerificationCodeAndTokensThroughTheFixture)
{
    CloudSimulator sim;
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
    // -1 means that no code has been sent to this number.
    EXPECT_EQ(sim.lastVerificationCode(QStringLiteral("13800000001")), -1);
    EXPECT_EQ(sim.issueToken(QStringLiteral("alice@example.com")).size(), 20);
    // An account the simulator does not know gives an empty token rather than one of 20
    // characters.
    EXPECT_TRUE(sim.issueToken(QStringLiteral("nobody@example.com")).isEmpty());
    // No client has connected, so the push reaches nobody and the session list below is empty,
    // although a token was issued for the account.
    EXPECT_EQ(sim.push(0x8085, QByteArray(30, '\0'), QStringLiteral("alice@example.com")), 0);
    EXPECT_TRUE(sim.status()[QStringLiteral("sessions")].toArray().isEmpty());
}

} // namespace
