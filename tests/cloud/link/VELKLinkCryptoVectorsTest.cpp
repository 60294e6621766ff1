// The key schedule and record protection against vectors made by an
// independent implementation (Python's cryptography package, cross-checked
// with the openssl command line): testdata/make_crypto_vectors.py.
//
// Unit run: the checked-in vectors. Peer run (KESTROW_CRYPTO_PEER=1): the
// script recomputes the checked-in vectors and compares, then makes fresh
// random vectors that the library must agree with.
#include "VELKLinkMessageFactory.h"
#include "VELKOpenSSLInterface.h"
#include "stretched_wait.h"

#include "qt_printers.h"
#include "test_outcome.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString script = QStringLiteral(KESTROW_SOURCE_DIR "/tests/cloud/link/testdata/make_crypto_vectors.py");
const QString stored = QStringLiteral(KESTROW_SOURCE_DIR "/tests/cloud/link/testdata/crypto-vectors.json");

QJsonObject load(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(f.readAll()).object();
}

QByteArray field(const QJsonObject &v, const char *name)
{
    EXPECT_TRUE(v.contains(QLatin1String(name))) << name;
    return QByteArray::fromHex(v.value(QLatin1String(name)).toString().toLatin1());
}

void checkVectors(const QJsonObject &v)
{
    VELKOpenSSLInterface crypto;
    QByteArray x, y;
    ASSERT_TRUE(crypto.setKeyPairFromPem(v.value(QStringLiteral("clientKeyPem")).toString().toLatin1(), x, y))
        << crypto.lastError().toStdString();
    EXPECT_EQ(x, field(v, "clientX"));
    EXPECT_EQ(y, field(v, "clientY"));

    // ECDH
    const QByteArray secret = crypto.ecdhSharedSecret(field(v, "serverX"), field(v, "serverY"));
    EXPECT_EQ(secret, field(v, "ecdhSecret"));

    // HKDF-Expand
    bool ok = false;
    EXPECT_EQ(crypto.hkdfExpand(secret, field(v, "hkdfInfo"), 56, &ok), field(v, "hkdfOutput"));
    EXPECT_TRUE(ok);

    // AES-128-GCM, both ways
    QByteArray tag;
    EXPECT_EQ(
        crypto.aes128GcmEncrypt(field(v, "gcmPlaintext"), tag, field(v, "gcmKey"), field(v, "gcmNonce"), &ok),
        field(v, "gcmCiphertext"));
    EXPECT_EQ(tag, field(v, "gcmTag"));
    EXPECT_EQ(crypto.aes128GcmDecrypt(field(v, "gcmCiphertext"), field(v, "gcmTag"), field(v, "gcmKey"),
                                      field(v, "gcmNonce"), &ok),
              field(v, "gcmPlaintext"));
    EXPECT_TRUE(ok);

    // ECDSA over the answer, against the embedded certificate
    QFile cer(QStringLiteral(":/cer/velk-as-101-server.cer"));
    ASSERT_TRUE(cer.open(QIODevice::ReadOnly));
    const QByteArray certificate = cer.readAll();
    QString error;
    EXPECT_TRUE(crypto.verifySignature(field(v, "signedData"), field(v, "signature"), certificate, error))
        << error.toStdString();

    // CRC-16/XMODEM
    const QByteArray crcData = field(v, "crcData");
    EXPECT_EQ(VELKLinkMessageFactory::checkWord(crcData.constData(), crcData.size()),
              v.value(QStringLiteral("crc")).toInt());

    // The whole schedule through the record layer: the answer gives the keys
    // that seal the client's heartbeat and open the server's reply byte for
    // byte as the independent implementation does.
    VELKLinkMessageFactory factory;
    QByteArray fx, fy;
    ASSERT_TRUE(factory.openSSLInterface()->setKeyPairFromPem(
        v.value(QStringLiteral("clientKeyPem")).toString().toLatin1(), fx, fy));
    ASSERT_EQ(factory.processKeyExchangeAnswer(field(v, "answerBody")),
              VELKLinkMessageFactory::KeyExchangeAccepted)
        << factory.keyExchangeError().toStdString();
    EXPECT_EQ(factory.sealFrame(field(v, "clientPlainFrame")), field(v, "clientSealedFrame"));
    EXPECT_EQ(factory.openFrame(field(v, "serverSealedFrame")), field(v, "serverOpenedFrame"));
}

TEST(VELKLinkCryptoVectors, CheckedInVectors)
{
    checkVectors(load(stored));
}

// python3 with the cryptography package (Debian python3-cryptography), or
// empty.
QString python()
{
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (exe.isEmpty()) {
        return exe;
    }
    QProcess probe;
    probe.start(exe, {QStringLiteral("-c"), QStringLiteral("import cryptography")});
    return kestrow_test::waitForFinished(probe, 30000) && probe.exitCode() == 0 ? exe : QString();
}

bool peerRun()
{
    return qEnvironmentVariableIntValue("KESTROW_CRYPTO_PEER") == 1;
}

TEST(VELKLinkCryptoVectors, ScriptReproducesCheckedInVectors)
{
    if (!peerRun()) {
        SKIP_RUNS_ELSEWHERE("runs in the peer entry, cloud_link_crypto_peer_test");
    }
    if (python().isEmpty()) {
        GTEST_SKIP() << "python3 with the cryptography package not found";
    }
    QProcess p;
    p.start(python(), {script, QStringLiteral("--check"), stored});
    ASSERT_TRUE(kestrow_test::waitForFinished(p, 60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString()
                               << p.readAllStandardError().toStdString();
}

TEST(VELKLinkCryptoVectors, FreshRandomVectors)
{
    if (!peerRun()) {
        SKIP_RUNS_ELSEWHERE("runs in the peer entry, cloud_link_crypto_peer_test");
    }
    if (python().isEmpty()) {
        GTEST_SKIP() << "python3 with the cryptography package not found";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int round = 0; round < 1; ++round) {
        const QString out = dir.filePath(QStringLiteral("fresh-%1.json").arg(round));
        QProcess p;
        p.start(python(), {script, QStringLiteral("--fresh"), out});
        ASSERT_TRUE(kestrow_test::waitForFinished(p, 60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        checkVectors(load(out));
    }
}

} // namespace
