// The program's start options: the cloud endpoint from the settings file
// with the command line over it, what is refused and how the refusal names
// the setting or option, the certificate in both encodings, and what a
// restarted program is given; what the earlier link client is handed.
#include "AppSettings.h"
#include "LegacyLinkGlobal.h"
#include "ProgramOptions.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Drives ProgramOptions::read with a settings file and an argument list, and checks the values,
// error text and restart arguments it returns. Each test may first store values under the Cloud
// group; a fixture helper then puts the program path in front of the arguments and reads both
// sources. An empty error means the options were accepted, so tests check it before the values.
// Calling configureCloud then copies the result into global state that the cloud library and the
// earlier client's edition control report back. The fixture clears the settings file around each
// test, but not that global state.
const QString Program = QStringLiteral("/opt/kestrow/KestrowTransmission");

// The built-in certificate of the library, as a file in the source tree.
QByteArray builtInCertificate()
{
    QFile file(QStringLiteral(KESTROW_SOURCE_DIR "/cloud/link/cer/velk-as-101-server.cer"));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one. A failed open therefore goes on and yields an empty array.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

QByteArray toPem(const QByteArray &der)
{
    QByteArray pem = "-----BEGIN CERTIFICATE-----\n";
    const QByteArray base64 = der.toBase64();
    // Breaks the base64 into the 64-character lines of PEM: 100 bytes of DER give 136 characters,
    // so lines of 64, 64 and 8. mid() stops at the end of the data, so the short last line needs
    // no case of its own.
    for (int i = 0; i < base64.size(); i += 64) {
        pem += base64.mid(i, 64) + '\n';
    }
    return pem + "-----END CERTIFICATE-----\n";
}

class ProgramOptionsTest : public ::testing::Test
{
protected:
    // Removed before as well as after, since a run that was killed never reaches TearDown and
    // would leave its settings to the next one.
    void SetUp() override { QFile::remove(AppSettings::settingsFilePath()); }
    void TearDown() override { QFile::remove(AppSettings::settingsFilePath()); }

    static void setCloud(const char *key, const QVariant &value)
    {
        const auto settings = AppSettings::open();
        // Gives a path such as "Cloud/tcpPort", the same form the refusals are expected to name.
        settings->setValue(QStringLiteral("%1/%2").arg(QLatin1String(ProgramOptions::Group), QLatin1String(key)),
                           value);
    }

    static ProgramOptions read(QStringList arguments)
    {
        // Stands in for argv[0], so that the first real option is not taken for the program name.
        // The list is passed by value, so the caller's own stays as it was.
        arguments.prepend(Program);
        return ProgramOptions::read(arguments);
    }

    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        // WriteOnly truncates, so writing the same name again replaces the content. The file is
        // closed, and so flushed, when this function returns, before any test passes the path on.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(ProgramOptionsTest, DefaultsPointAtTheLocalSimulator)
{
    const ProgramOptions o = read({});
    ASSERT_TRUE(o.error.isEmpty()) << o.error.toStdString();
    EXPECT_EQ(o.cloud.tcpHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(o.cloud.udpHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(o.cloud.tcpPort, 4341);
    EXPECT_EQ(o.cloud.udpPort, 4341);
    EXPECT_EQ(o.cloud.appKey, QStringLiteral("QZ8FE6MQ8JG4B8IB5FYO"));
    EXPECT_TRUE(o.cloud.serverCertificate.isEmpty());
    EXPECT_TRUE(o.account.isEmpty());
    EXPECT_FALSE(o.remember);
    EXPECT_FALSE(o.help);
}

TEST_F(ProgramOptionsTest, SettingsThenTheCommandLine)
{
    setCloud(ProgramOptions::HostKey, QStringLiteral("cloud.example.net"));
    setCloud(ProgramOptions::TcpPortKey, 5000);
    // Differs from the TCP port so that a mix-up of the two links would show; the single host
    // setting is expected in both.
    setCloud(ProgramOptions::UdpPortKey, 5001);
    setCloud(ProgramOptions::AppKeyKey, QStringLiteral("ABCDEFGHIJ0123456789"));

    ProgramOptions o = read({});
    ASSERT_TRUE(o.error.isEmpty()) << o.error.toStdString();
    EXPECT_EQ(o.cloud.tcpHost, QStringLiteral("cloud.example.net"));
    EXPECT_EQ(o.cloud.udpHost, QStringLiteral("cloud.example.net"));
    EXPECT_EQ(o.cloud.tcpPort, 5000);
    EXPECT_EQ(o.cloud.udpPort, 5001);
    EXPECT_EQ(o.cloud.appKey, QStringLiteral("ABCDEFGHIJ0123456789"));

    // The command line wins; one port option sets both links.
    o = read({QStringLiteral("--cloud-host"), QStringLiteral("10.0.0.7"), QStringLiteral("--cloud-port=6000"),
              QStringLiteral("--app-key"), QStringLiteral("ZZZZZZZZZZ9999999999")});
    // The settings written above are still in the file: a UDP port of 6000 here shows that the one
    // option also overrode the stored 5001.
    ASSERT_TRUE(o.error.isEmpty()) << o.error.toStdString();
    EXPECT_EQ(o.cloud.tcpHost, QStringLiteral("10.0.0.7"));
    EXPECT_EQ(o.cloud.tcpPort, 6000);
    EXPECT_EQ(o.cloud.udpPort, 6000);
    EXPECT_EQ(o.cloud.appKey, QStringLiteral("ZZZZZZZZZZ9999999999"));
}

TEST_F(ProgramOptionsTest, RefusalsNameWhatIsWrong)
{
    struct Row
    {
        const char *settingKey; // null: none
        const char *settingValue;
        QStringList arguments;
        const char *named; // in the error text
    };
    // Each row holds one fault, so the name in the error can only come from that. The ports sit
    // just outside 1 to 65535 (0 and 65536) or are no number at all, and the empty host is paired
    // with a valid port of 1.
    const Row rows[] = {
        {ProgramOptions::TcpPortKey, "0", {}, "Cloud/tcpPort"},
        {ProgramOptions::UdpPortKey, "65536", {}, "Cloud/udpPort"},
        {ProgramOptions::TcpPortKey, "port", {}, "Cloud/tcpPort"},
        {nullptr, nullptr, {QStringLiteral("--cloud-port"), QStringLiteral("70000")}, "--cloud-port"},
        {nullptr, nullptr, {QStringLiteral("--cloud-port"), QStringLiteral("-1")}, "--cloud-port"},
        {ProgramOptions::HostKey, " ", {}, "Cloud/host"},
        {nullptr, nullptr, {QStringLiteral("--cloud-host="), QStringLiteral("--cloud-port=1")}, "--cloud-host"},
        {ProgramOptions::AppKeyKey, "qz1ea4ks4xl4o9sj4dqo", {}, "Cloud/appKey"},
        {nullptr, nullptr, {QStringLiteral("--app-key"), QStringLiteral("SHORT")}, "--app-key"},
        {nullptr, nullptr, {QStringLiteral("--no-such-option")}, "no-such-option"},
        {nullptr, nullptr, {QStringLiteral("--cloud-certificate"), QStringLiteral("/nonexistent/server.cer")},
         "/nonexistent/server.cer"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.named) + " " + row.arguments.join(QLatin1Char(' ')).toStdString());
        // SetUp runs once for the whole table. Without this, the bad tcpPort of the first row
        // would still be stored when the udpPort row is read, and the error could name the wrong
        // setting.
        QFile::remove(AppSettings::settingsFilePath());
        if (row.settingKey) {
            setCloud(row.settingKey, QString::fromLatin1(row.settingValue));
        }
        const ProgramOptions o = read(row.arguments);
        EXPECT_TRUE(o.error.contains(QLatin1String(row.named))) << o.error.toStdString();
    }
}

TEST_F(ProgramOptionsTest, CertificateInEitherEncodingBecomesDer)
{
    const QByteArray der = builtInCertificate();
    // An empty array would make the comparisons below pass against a certificate that was never
    // loaded.
    ASSERT_FALSE(der.isEmpty());
    const QString derFile = writeFile(QStringLiteral("server.cer"), der);
    const QString pemFile = writeFile(QStringLiteral("server.pem"), toPem(der));

    ProgramOptions o = read({QStringLiteral("--cloud-certificate"), pemFile});
    ASSERT_TRUE(o.error.isEmpty()) << o.error.toStdString();
    // The file held PEM, so equality with the DER bytes shows that it was decoded and not just
    // copied.
    EXPECT_EQ(o.cloud.serverCertificate, der);

    setCloud(ProgramOptions::CertificateKey, derFile);
    o = read({});
    ASSERT_TRUE(o.error.isEmpty()) << o.error.toStdString();
    EXPECT_EQ(o.cloud.serverCertificate, der);

    // A file that holds no certificate is refused, naming it.
    for (const QByteArray &junk : {QByteArray("not a certificate"), der.left(der.size() / 2),
                                   QByteArray("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")}) {
        // The junk is plain text, a certificate cut in half, and PEM markers around valid base64
        // that is no certificate, so matching markers alone are not enough.
        const QString bad = writeFile(QStringLiteral("bad.cer"), junk);
        o = read({QStringLiteral("--cloud-certificate"), bad});
        EXPECT_TRUE(o.error.contains(bad)) << o.error.toStdString();
        // A refused file must leave no partial bytes behind in the configuration.
        EXPECT_TRUE(o.cloud.serverCertificate.isEmpty());
    }
}

// What the program hands the cloud library at start, the earlier link
// client's edition control holds too (without any of its classes made).
TEST_F(ProgramOptionsTest, TheEarlierClientGetsTheLibrarysKeyAndEndpoint)
{
    using Edition = legacy::VELKLinkEditionControl;
    ProgramOptions o = read({});
    ASSERT_TRUE(o.error.isEmpty()) << o.error.toStdString();
    o.configureCloud();
    EXPECT_EQ(Edition::applicationKey(), QByteArray("QZ8FE6MQ8JG4B8IB5FYO"));
    EXPECT_EQ(VELKCloud::globalConfig().appKey, QStringLiteral("QZ8FE6MQ8JG4B8IB5FYO"));
    EXPECT_EQ(Edition::serverHost(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Edition::serverPort(), 4341);

    const QString cer = writeFile(QStringLiteral("server.cer"), builtInCertificate());
    o = read({QStringLiteral("--app-key"), QStringLiteral("ZZZZZZZZZZ9999999999"), QStringLiteral("--cloud-host"),
              QStringLiteral("10.0.0.7"), QStringLiteral("--cloud-port=6000"), QStringLiteral("--cloud-certificate"),
              cer});
    ASSERT_TRUE(o.error.isEmpty()) << o.error.toStdString();
    // The second call in the same process has to replace everything the first one set, not only
    // fill in what was empty.
    o.configureCloud();
    EXPECT_EQ(Edition::applicationKey(), QByteArray("ZZZZZZZZZZ9999999999"));
    EXPECT_EQ(VELKCloud::globalConfig().appKey, QStringLiteral("ZZZZZZZZZZ9999999999"));
    EXPECT_EQ(Edition::serverHost(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(Edition::serverPort(), 6000);
    EXPECT_EQ(Edition::serverCertificate(), builtInCertificate());
}

TEST_F(ProgramOptionsTest, ARestartKeepsAllButTheConsoleSignIn)
{
    // The account is given twice, once as two arguments and once with "=". The later one wins, and
    // both forms must vanish from the restart arguments together with the separate value, which
    // would otherwise remain as a stray argument. Qt's own -platform is accepted and kept with its
    // value.
    const ProgramOptions o =
        read({QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--cloud-port"),
              QStringLiteral("5000"), QStringLiteral("--account"), QStringLiteral("pilot@example.com"),
              QStringLiteral("--remember"), QStringLiteral("--account=bob@example.com")});
    ASSERT_TRUE(o.error.isEmpty()) << o.error.toStdString();
    EXPECT_EQ(o.account, QStringLiteral("bob@example.com"));
    EXPECT_TRUE(o.remember);
    EXPECT_EQ(o.restartArguments, (QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen"),
                                               QStringLiteral("--cloud-port"), QStringLiteral("5000")}));
}

TEST_F(ProgramOptionsTest, Help)
{
    EXPECT_TRUE(read({QStringLiteral("--help")}).help);
    const QString text = ProgramOptions::helpText();
    for (const char *option : {"--cloud-host", "--cloud-port", "--app-key", "--cloud-certificate", "--account",
                               "--remember"}) {
        EXPECT_TRUE(text.contains(QLatin1String(option))) << option;
    }
    // An option of Qt's own: read() lets such options through, as the restart test shows with
    // -platform, but the help text leaves this one out.
    EXPECT_FALSE(text.contains(QLatin1String("platformpluginpath")));
}

} // namespace
