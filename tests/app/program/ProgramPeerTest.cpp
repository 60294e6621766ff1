// The program itself (KestrowTransmission) against the cloud simulator: it
// signs in with a stored token, ends in order on SIGTERM and SIGINT (the
// streams closed, the sign-out on the wire before the process is gone), and
// checks the server with the certificate its settings or command line name.
// The program shares this test's HOME (settings written here); its in-app
// log is mirrored to its standard error (KESTROW_LOG_TO_STDERR).
#include "AppSettings.h"
#include "CloudSimulator.h"

#include "process_signal.h"
#include "qt_wait.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace {

constexpr int WaitMs = 60000;
const QString Alice = QStringLiteral("alice@example.com");
constexpr int SignOut = 0x0095;
constexpr int TokenSignIn = 0x0093;

// One run of the program.
class ProgramRun
{
public:
    ~ProgramRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    void start(const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTROW_LOG_TO_STDERR"), QStringLiteral("1"));
        // No secret store: the token is the one in the settings file.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/kestrow"));
        if (!env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                         [this] { log += process.readAllStandardError(); });
        process.start(QStringLiteral(KESTROW_BINARY_DIR "/app/KestrowTransmission"), arguments);
    }

    bool logged(const char *text)
    {
        log += process.readAllStandardError();
        return log.contains(text);
    }

    void signal(int number)
    {
        EXPECT_TRUE(signalProcess(process, number)) << "the program is no longer running:\n" << log.toStdString();
    }

    QProcess process;
    QByteArray log;
};

class ProgramPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFile::remove(AppSettings::settingsFilePath());
        ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    }

    // The settings a signed-in user leaves: automatic sign-in with the
    // token the cloud handed out, and the cloud's ports.
    void storeSignIn(CloudSimulator &cloud)
    {
        const QByteArray token = cloud.issueToken(Alice);
        ASSERT_FALSE(token.isEmpty());
        AppSettings::setAutoLogin(true);
        AppSettings::setAccount(Alice);
        AppSettings::setToken(token);
        const auto settings = AppSettings::open();
        settings->setValue(QStringLiteral("Cloud/tcpPort"), cloud.tcpPort());
        settings->setValue(QStringLiteral("Cloud/udpPort"), cloud.udpPort());
    }

    static bool received(CloudSimulator &cloud, int messageId)
    {
        for (const QJsonValue &frame : cloud.receivedFrames()) {
            if (frame.toObject().value(QStringLiteral("link")).toString() == QLatin1String("tcp") &&
                frame.toObject().value(QStringLiteral("id")).toInt() == messageId) {
                return true;
            }
        }
        return false;
    }

    CloudSimulator sim;
};

TEST_F(ProgramPeerTest, SignsInWithTheStoredTokenAndEndsInOrderOnASignal)
{
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number == SIGTERM ? "SIGTERM" : "SIGINT");
        storeSignIn(sim);
        const int seenBefore = sim.receivedFrames().size();
        ProgramRun run;
        run.start({});
        ASSERT_TRUE(run.process.waitForStarted(WaitMs));
        ASSERT_EVENTUALLY(run.logged("Signed in") || run.process.state() == QProcess::NotRunning, WaitMs);
        ASSERT_TRUE(run.logged("Signed in")) << run.log.toStdString();
        // By the stored token, without a password.
        bool tokenSent = false;
        for (const QJsonValue &frame : sim.receivedFrames(seenBefore)) {
            tokenSent |= frame.toObject().value(QStringLiteral("id")).toInt() == TokenSignIn;
        }
        EXPECT_TRUE(tokenSent);

        run.signal(number);
        ASSERT_TRUE(run.process.waitForFinished(WaitMs)) << run.log.toStdString();
        EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.process.exitCode(), 0) << run.log.toStdString();
        // The sign-out left before the process ended.
        ASSERT_EVENTUALLY(received(sim, SignOut), WaitMs);
        EXPECT_FALSE(run.logged("Application Wait longer than specified time"));
    }
}

TEST_F(ProgramPeerTest, ChecksTheServerWithTheConfiguredCertificate)
{
    // A server key and certificate of this test's own, which the built-in
    // certificate does not know.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString key = dir.filePath(QStringLiteral("server.key.pem"));
    const QString certificate = dir.filePath(QStringLiteral("server.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                   QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate,
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=kestrow-test-server")});
    ASSERT_TRUE(openssl.waitForFinished(WaitMs));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    CloudSimulator own;
    ASSERT_TRUE(own.start({QStringLiteral("--key"), key})) << own.errorString().toStdString();

    {
        // The built-in certificate refuses this server's key exchange.
        storeSignIn(own);
        ProgramRun run;
        run.start({});
        ASSERT_EVENTUALLY(run.logged("Key exchange answer refused"), WaitMs);
        EXPECT_FALSE(run.logged("Signed in"));
        run.signal(SIGTERM);
        ASSERT_TRUE(run.process.waitForFinished(WaitMs));
        EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.process.exitCode(), 0);
    }
    for (const bool fromSettings : {false, true}) {
        SCOPED_TRACE(fromSettings ? "settings" : "command line");
        storeSignIn(own);
        QStringList arguments;
        if (fromSettings) {
            AppSettings::open()->setValue(QStringLiteral("Cloud/certificate"), certificate);
        } else {
            arguments << QStringLiteral("--cloud-certificate") << certificate;
        }
        ProgramRun run;
        run.start(arguments);
        ASSERT_EVENTUALLY(run.logged("Signed in") || run.process.state() == QProcess::NotRunning, WaitMs);
        ASSERT_TRUE(run.logged("Signed in")) << run.log.toStdString();
        EXPECT_FALSE(run.logged("Key exchange answer refused"));
        run.signal(SIGTERM);
        ASSERT_TRUE(run.process.waitForFinished(WaitMs));
        EXPECT_EQ(run.process.exitCode(), 0);
    }
}

TEST_F(ProgramPeerTest, RefusesOptionsItCannotUse)
{
    ProgramRun run;
    run.start({QStringLiteral("--cloud-port"), QStringLiteral("0")});
    ASSERT_TRUE(run.process.waitForFinished(WaitMs));
    EXPECT_EQ(run.process.exitCode(), 2);
    EXPECT_TRUE(run.log.contains("--cloud-port")) << run.log.toStdString();
}

} // namespace
