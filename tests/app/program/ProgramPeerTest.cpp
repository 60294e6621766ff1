// The program itself (KestrowTransmission) against the cloud simulator: it
// signs in with a stored token, ends in order on SIGTERM and SIGINT (the
// streams closed, the sign-out on the wire before the process is gone),
// starts again in place when the account signs in elsewhere, and checks the
// server with the certificate its settings or command line name.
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
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

constexpr int WaitMs = 60000;
const QString Alice = QStringLiteral("alice@example.com");
constexpr int SignOut = 0x0095;
constexpr int TokenSignIn = 0x0093;
constexpr int PasswordSignIn = 0x0092;
// What the cloud library logs once at every start of the program.
constexpr const char *Startup = "The client is at startup";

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

    void start(const QStringList &arguments, const QMap<QString, QString> &extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            env.insert(it.key(), it.value());
        }
        env.insert(QStringLiteral("KESTROW_LOG_TO_STDERR"), QStringLiteral("1"));
        // No secret store: the token is the one in the settings file.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/kestrow"));
        if (!env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        // Its standard error goes to a file: a program it starts again
        // writes there as well, also after this one has ended.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(logPath(), QIODevice::Append);
        process.start(QStringLiteral(KESTROW_BINARY_DIR "/app/KestrowTransmission"), arguments);
    }

    bool logged(const char *text) { return count(text) > 0; }

    // How often the log holds the text so far.
    int count(const char *text)
    {
        QFile file(logPath());
        if (file.open(QIODevice::ReadOnly)) {
            log = file.readAll();
        }
        return log.count(text);
    }

    QString logPath() const { return folder.filePath(QStringLiteral("program.log")); }

    void signal(int number)
    {
        EXPECT_TRUE(signalProcess(process, number)) << "the program is no longer running:\n" << log.toStdString();
    }

    QTemporaryDir folder;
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
        storePorts(cloud);
    }

    static void storePorts(CloudSimulator &cloud)
    {
        const auto settings = AppSettings::open();
        settings->setValue(QStringLiteral("Cloud/tcpPort"), cloud.tcpPort());
        settings->setValue(QStringLiteral("Cloud/udpPort"), cloud.udpPort());
    }

    // The event number of the newest frame the simulator received.
    int lastFrameSeq()
    {
        const QJsonArray frames = sim.receivedFrames();
        return frames.isEmpty() ? 0 : frames.last().toObject().value(QStringLiteral("seq")).toInt();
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
        const int seenBefore = lastFrameSeq();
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

// What scripts/run does across runs: a sign-in remembered in one run (with
// the password, then quit in order, which signs out) signs in by itself in
// the next, against a simulator started anew that keeps its tokens in a file.
TEST_F(ProgramPeerTest, ASignInRememberedInOneRunSignsInByItselfInTheNext)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString tokens = folder.filePath(QStringLiteral("tokens.json"));
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first run" : "next run");
        CloudSimulator cloud;
        ASSERT_TRUE(cloud.start({QStringLiteral("--tokens-file"), tokens})) << cloud.errorString().toStdString();
        storePorts(cloud);
        ProgramRun run;
        if (first) {
            run.start({QStringLiteral("--account"), Alice, QStringLiteral("--remember")},
                      {{QStringLiteral("KESTROW_PASSWORD"), QStringLiteral("alice-pass")}});
        } else {
            run.start({});
        }
        ASSERT_EVENTUALLY(run.logged("Signed in") || run.process.state() == QProcess::NotRunning, WaitMs);
        ASSERT_TRUE(run.logged("Signed in")) << run.log.toStdString();
        if (first) {
            // The password is gone from the program's environment once read:
            // neither other processes of the user (/proc) nor a program it
            // starts see it.
            QFile environment(QStringLiteral("/proc/%1/environ").arg(run.process.processId()));
            ASSERT_TRUE(environment.open(QIODevice::ReadOnly));
            const QByteArray variables = environment.readAll();
            EXPECT_FALSE(variables.contains("alice-pass"));
            EXPECT_TRUE(variables.contains("KESTROW_LOG_TO_STDERR=1")) << "the rest stays";
        }
        QList<int> signIns; // on TCP (UDP signs in with the token each time)
        for (const QJsonValue &frame : cloud.receivedFrames()) {
            const int id = frame.toObject().value(QStringLiteral("id")).toInt();
            if (frame.toObject().value(QStringLiteral("link")).toString() == QLatin1String("tcp") &&
                (id == PasswordSignIn || id == TokenSignIn)) {
                signIns << id;
            }
        }
        EXPECT_EQ(signIns, QList<int>{first ? PasswordSignIn : TokenSignIn});

        run.signal(SIGTERM);
        ASSERT_TRUE(run.process.waitForFinished(WaitMs)) << run.log.toStdString();
        EXPECT_EQ(run.process.exitCode(), 0) << run.log.toStdString();
        ASSERT_EVENTUALLY(received(cloud, SignOut), WaitMs);
    }
}

TEST_F(ProgramPeerTest, SignedInElsewhereEndsTheRunAndStartsAgainInPlace)
{
    // The notice waits for the user: a key press on an X display closes it.
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (qEnvironmentVariableIsEmpty("DISPLAY") || xdotool.isEmpty()) {
        GTEST_SKIP() << "needs an X display (xvfb-run) and xdotool (scripts/install-deps) to close the notice";
    }
    storeSignIn(sim);
    AppSettings::open()->setValue(QStringLiteral("General/language"), QStringLiteral("English"));
    ProgramRun run;
    run.start({});
    ASSERT_EVENTUALLY(run.logged("Signed in") || run.process.state() == QProcess::NotRunning, WaitMs);
    ASSERT_TRUE(run.logged("Signed in")) << run.log.toStdString();
    ASSERT_EQ(run.count(Startup), 1) << run.log.toStdString();
    const int seenBefore = lastFrameSeq();

    const QJsonObject kicked = sim.command(QStringLiteral("signed_elsewhere"), {{QStringLiteral("account"), Alice}});
    ASSERT_EQ(kicked.value(QStringLiteral("sent")).toArray().size(), 1);
    ASSERT_EVENTUALLY(run.logged("The account signed in elsewhere"), WaitMs);
    // Automatic sign-in is off at once, so the next start shows the sign-in view.
    ASSERT_EVENTUALLY(!AppSettings::autoLogin(), WaitMs);

    // The notice is a window of its own; Return closes it.
    const auto xdo = [&xdotool](const QStringList &arguments) {
        QProcess tool;
        tool.start(xdotool, arguments);
        const bool done = tool.waitForFinished(WaitMs) && tool.exitCode() == 0;
        EXPECT_TRUE(done) << arguments.join(' ').toStdString() << ": " << tool.readAllStandardError().toStdString();
        return done ? tool.readAllStandardOutput() : QByteArray();
    };
    const QByteArray notice = xdo({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                                   QStringLiteral("^Account signed in elsewhere$")})
                                  .split('\n')
                                  .first()
                                  .trimmed();
    ASSERT_FALSE(notice.isEmpty());
    xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(notice)});
    xdo({QStringLiteral("key"), QStringLiteral("Return")});

    // This run ends at once (nothing is open over links that are shut
    // down) and the program starts again in place: the same process, so
    // that whoever waits for it (scripts/run) serves the new run as well.
    ASSERT_EVENTUALLY(run.count(Startup) == 2 || run.process.state() == QProcess::NotRunning, WaitMs);
    ASSERT_EQ(run.process.state(), QProcess::Running) << run.log.toStdString();
    EXPECT_TRUE(run.logged("Starts again once the streams are closed"));
    EXPECT_FALSE(run.logged("Application Wait longer than specified time"));

    // The new run reaches the cloud and does not sign in by itself.
    const auto exchangedSessions = [this] {
        int count = 0;
        for (const QJsonValue &session : sim.status().value(QStringLiteral("sessions")).toArray()) {
            count += session.toObject().value(QStringLiteral("exchanged")).toBool() ? 1 : 0;
        }
        return count;
    };
    ASSERT_EVENTUALLY(exchangedSessions() > 0, WaitMs);
    for (const QJsonValue &frame : sim.receivedFrames(seenBefore)) {
        if (frame.toObject().value(QStringLiteral("link")).toString() == QLatin1String("tcp")) {
            EXPECT_NE(frame.toObject().value(QStringLiteral("id")).toInt(), TokenSignIn);
        }
    }
    // And it ends in order like the first.
    run.signal(SIGTERM);
    ASSERT_TRUE(run.process.waitForFinished(WaitMs)) << run.log.toStdString();
    EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process.exitCode(), 0);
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

// The soft limit of open files of a process, from /proc/<pid>/limits; 0
// when it cannot be read.
quint64 softOpenFileLimit(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : limits.readAll().split('\n')) {
        if (line.startsWith("Max open files")) {
            return line.mid(int(qstrlen("Max open files"))).simplified().split(' ').value(0).toULongLong();
        }
    }
    return 0;
}

TEST_F(ProgramPeerTest, RaisesItsLimitOfOpenFilesToTheHardLimitAtStart)
{
    // Started under the common soft limit of 1,024.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= 1024) {
        GTEST_SKIP() << "the hard limit of open files is " << saved.rlim_max << ": nothing to raise";
    }
    rlimit lowered = saved;
    lowered.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    ProgramRun run;
    run.start({});
    const bool started = run.process.waitForStarted(WaitMs);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(started);
    ASSERT_EVENTUALLY(run.logged(Startup) || run.process.state() == QProcess::NotRunning, WaitMs);
    ASSERT_EQ(run.process.state(), QProcess::Running) << run.log.toStdString();
    const quint64 soft = softOpenFileLimit(run.process.processId());
    if (saved.rlim_max == RLIM_INFINITY) {
        EXPECT_GT(soft, 1024u);
    } else {
        EXPECT_EQ(soft, quint64(saved.rlim_max));
    }
    EXPECT_TRUE(run.logged("Limit of open files raised from 1024")) << run.log.toStdString();
}

TEST_F(ProgramPeerTest, RefusesOptionsItCannotUse)
{
    ProgramRun run;
    run.start({QStringLiteral("--cloud-port"), QStringLiteral("0")});
    ASSERT_TRUE(run.process.waitForFinished(WaitMs));
    EXPECT_EQ(run.process.exitCode(), 2);
    EXPECT_TRUE(run.logged("--cloud-port")) << run.log.toStdString();
}

} // namespace
