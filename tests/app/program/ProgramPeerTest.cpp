// The program itself (KestrowTransmission) against the cloud simulator: it
// signs in with a stored token, ends in order on SIGTERM and SIGINT (the
// streams closed, the sign-out on the wire before the process is gone),
// starts again in place when the account signs in elsewhere, and checks the
// server with the certificate its settings or command line name; a crafted
// settings file or relay store, a full disk and a read-only settings file
// neither end a run nor lose a setting. ProgramKeyringPeerTest: the same
// program beside a GNOME keyring on a bus of the test's own, that hangs, is
// locked, answers late, is not there at all, or whose daemon another takes
// the place of while the program waits.
// The program shares this test's HOME (settings written here); its in-app
// log is mirrored to its standard error (KESTROW_LOG_TO_STDERR).
#include "AppSettings.h"
#include "CloudSimulator.h"

#include "file_size_limit.h"
#include "free_port.h"
#include "process_signal.h"
#include "qt_wait.h"
#include "secret_service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QMultiMap>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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
        if (mirrored) {
            env.insert(QStringLiteral("KESTROW_LOG_TO_STDERR"), QStringLiteral("1"));
        } else {
            env.remove(QStringLiteral("KESTROW_LOG_TO_STDERR"));
        }
        // No secret store unless given one: the token is the one in the
        // settings file.
        if (!extra.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"))) {
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=/nonexistent/kestrow"));
        }
        if (!env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        // Its standard error goes to a file: a program it starts again
        // writes there as well, also after this one has ended. Through a
        // pipe when the program may write no file of that size.
        process.setStandardOutputFile(QProcess::nullDevice());
        if (!pipedLog) {
            process.setStandardErrorFile(logPath(), QIODevice::Append);
        }
        const QString program = QStringLiteral(KESTROW_BINARY_DIR "/app/KestrowTransmission");
        if (launcher.isEmpty()) {
            process.start(program, arguments);
        } else {
            process.start(launcher.first(), launcher.mid(1) + QStringList{program} + arguments);
        }
    }

    // A program that starts the program with its arguments (setpriv, to run
    // it as another user); empty: none.
    QStringList launcher;
    // The log through a pipe, not a file.
    bool pipedLog = false;
    // The in-app log mirrored to standard error (KESTROW_LOG_TO_STDERR).
    bool mirrored = true;

    bool logged(const char *text) { return count(text) > 0; }

    // How often the log holds the text so far.
    int count(const char *text)
    {
        if (pipedLog) {
            log += process.readAllStandardError();
            return log.count(text);
        }
        QFile file(logPath());
        if (file.open(QIODevice::ReadOnly)) {
            log = file.readAll();
        }
        return log.count(text);
    }

    // Where the log first holds the text; -1 when it does not.
    int at(const char *text)
    {
        count(text);
        return log.indexOf(text);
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

    // Whether the simulator received a frame of messageId, over either link,
    // after its event `since` (lastFrameSeq()).
    bool receivedSince(int since, int messageId)
    {
        for (const QJsonValue &frame : sim.receivedFrames(since)) {
            if (frame.toObject().value(QStringLiteral("id")).toInt() == messageId) {
                return true;
            }
        }
        return false;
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

// The cases with a keyring: each takes up to about 90 s on its own (a bus
// gives a hung keyring up after 25 s a call), and runs as a test of its
// own (tests/app/program/CMakeLists.txt).
class ProgramKeyringPeerTest : public ProgramPeerTest
{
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
        EXPECT_TRUE(receivedSince(seenBefore, TokenSignIn));

        run.signal(number);
        ASSERT_TRUE(kestrow_test::waitForFinished(run.process, WaitMs)) << run.log.toStdString();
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
        ASSERT_TRUE(kestrow_test::waitForFinished(run.process, WaitMs)) << run.log.toStdString();
        EXPECT_EQ(run.process.exitCode(), 0) << run.log.toStdString();
        ASSERT_EVENTUALLY(received(cloud, SignOut), WaitMs);
    }
}

// Signing in from the command line (as scripts/run does) while the keyring
// hangs (stopped before the program starts): the token store gives the
// keyring up within its answer time-out (5 s), and the sign-in by password
// goes out then, long before the session bus would give the keyring up
// (some 25 s a call, 50 s for a read). The token the cloud hands out waits
// in the owner-only settings file, and automatic sign-in stays on.
//
// The program's start takes what a loaded machine gives it, so the wait is
// counted from the store's giving up, which the log says: from there the
// sign-in goes out at once, while a sign-in that waited for the keyring's
// answer would come 20 s later at the least. (A sign-in that went out
// before the store had answered or been given up would do no harm either:
// the token the cloud hands out is kept, and automatic sign-in, turned on
// in this run, stays on whatever the store says later.)
TEST_F(ProgramKeyringPeerTest, ACommandLineSignInWaitsForAHungKeyringNoLongerThanItsAnswerTime)
{
    constexpr int SignInAfterGivingUpMs = 15000;
    SecretService service;
    START_SECRET_SERVICE(service);
    storePorts(sim);
    ASSERT_TRUE(service.stop());
    ProgramRun run;
    run.start({QStringLiteral("--account"), Alice, QStringLiteral("--remember")},
              {{QStringLiteral("KESTROW_PASSWORD"), QStringLiteral("alice-pass")},
               {QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                service.env().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"))}});
    ASSERT_EVENTUALLY(run.logged("The secret store is unavailable") || received(sim, PasswordSignIn) ||
                          run.process.state() == QProcess::NotRunning,
                      2 * WaitMs)
        << run.log.toStdString();
    ASSERT_EVENTUALLY(received(sim, PasswordSignIn) || run.process.state() == QProcess::NotRunning,
                      SignInAfterGivingUpMs)
        << "the sign-in waited for the keyring longer than its answer time\n"
        << run.log.toStdString();
    ASSERT_EVENTUALLY(run.logged("Signed in") || run.process.state() == QProcess::NotRunning, WaitMs)
        << run.log.toStdString();
    ASSERT_EVENTUALLY(run.logged("The secret store is unavailable"), WaitMs) << run.log.toStdString();
    ASSERT_EVENTUALLY(AppSettings::hasToken(), WaitMs) << run.log.toStdString();
    EXPECT_TRUE(AppSettings::autoLogin());
    EXPECT_FALSE(run.logged("automatic sign-in is off")) << run.log.toStdString();

    run.signal(SIGTERM);
    ASSERT_TRUE(kestrow_test::waitForFinished(run.process, WaitMs)) << run.log.toStdString();
    EXPECT_EQ(run.process.exitCode(), 0) << run.log.toStdString();
}

// The settings of a signed-in user whose token the keyring holds: automatic
// sign-in on, the cloud's ports, the token filed as the program files it.
void storeSignInInKeyring(CloudSimulator &cloud, const SecretService &service)
{
    const QByteArray token = cloud.issueToken(Alice);
    ASSERT_FALSE(token.isEmpty());
    ASSERT_TRUE(service.store(QStringLiteral("KestrowTransmission"), QStringLiteral("auToken"), token));
    ASSERT_TRUE(AppSettings::setAutoLogin(true));
    ASSERT_TRUE(AppSettings::setAccount(Alice));
    const auto settings = AppSettings::open();
    settings->setValue(QStringLiteral("Cloud/tcpPort"), cloud.tcpPort());
    settings->setValue(QStringLiteral("Cloud/udpPort"), cloud.udpPort());
}

QMap<QString, QString> busOf(const SecretService &service)
{
    return {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
             service.env().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"))}};
}

// The keyring that holds the token hangs (stopped) when the program starts,
// and stays so past the time the session bus gives it up (25 s a call, a
// read makes two): automatic sign-in stays on and the token stays in the
// keyring; once the keyring answers, the program signs in with it.
TEST_F(ProgramKeyringPeerTest, AKeyringThatHangsAtStartLosesNeitherTokenNorAutomaticSignIn)
{
    SecretService service;
    START_SECRET_SERVICE(service);
    ASSERT_NO_FATAL_FAILURE(storeSignInInKeyring(sim, service));
    ASSERT_TRUE(service.stop());
    ProgramRun run;
    run.start({}, busOf(service));
    EXPECT_FALSE(QTest::qWaitFor(
        [&] { return !AppSettings::autoLogin() || run.process.state() == QProcess::NotRunning; }, 60000))
        << run.log.toStdString();
    EXPECT_TRUE(run.logged("The secret store is unavailable")) << run.log.toStdString();
    EXPECT_FALSE(run.logged("Signed in"));

    ASSERT_TRUE(service.resume());
    ASSERT_EVENTUALLY(run.logged("Signed in") || run.process.state() == QProcess::NotRunning, WaitMs);
    ASSERT_TRUE(run.logged("Signed in")) << run.log.toStdString();
    EXPECT_TRUE(received(sim, TokenSignIn));
    EXPECT_TRUE(AppSettings::autoLogin());
    EXPECT_FALSE(service.lookup(QStringLiteral("KestrowTransmission"), QStringLiteral("auToken")).isEmpty());
    EXPECT_FALSE(AppSettings::hasToken()) << "nothing went into the clear";
    run.signal(SIGTERM);
    ASSERT_TRUE(kestrow_test::waitForFinished(run.process, WaitMs)) << run.log.toStdString();
}

// The keyring's collection is locked when the program starts (as after a
// keyring started again without its password): it answers at once, finding
// nothing. Automatic sign-in stays on and the token stays locked in the
// keyring; once unlocked, the program signs in with it.
TEST_F(ProgramKeyringPeerTest, AKeyringLockedAtStartLosesNeitherTokenNorAutomaticSignIn)
{
    SecretService service;
    START_SECRET_SERVICE(service);
    ASSERT_NO_FATAL_FAILURE(storeSignInInKeyring(sim, service));
    ASSERT_EQ(service.lock(), QString());
    ProgramRun run;
    run.start({}, busOf(service));
    // Said at once; nothing switched off then, nor a while after.
    ASSERT_EVENTUALLY(run.logged("The secret store is locked") || !AppSettings::autoLogin() ||
                          run.process.state() == QProcess::NotRunning,
                      WaitMs);
    EXPECT_FALSE(QTest::qWaitFor(
        [&] { return !AppSettings::autoLogin() || run.process.state() == QProcess::NotRunning; }, 3000))
        << run.log.toStdString();
    EXPECT_TRUE(run.logged("The secret store is locked")) << run.log.toStdString();
    EXPECT_FALSE(run.logged("Signed in"));

    ASSERT_EQ(service.unlock(), QString());
    ASSERT_EVENTUALLY(run.logged("Signed in") || run.process.state() == QProcess::NotRunning, WaitMs);
    ASSERT_TRUE(run.logged("Signed in")) << run.log.toStdString();
    EXPECT_TRUE(received(sim, TokenSignIn));
    EXPECT_TRUE(AppSettings::autoLogin());
    EXPECT_FALSE(service.lookup(QStringLiteral("KestrowTransmission"), QStringLiteral("auToken")).isEmpty());
    run.signal(SIGTERM);
    ASSERT_TRUE(kestrow_test::waitForFinished(run.process, WaitMs)) << run.log.toStdString();
}

// The token is in the keyring; its daemon is killed and another started
// without the password (as after a login that did not unlock the keyring):
// the program starts, finds the keyring locked and waits. Then a daemon with
// the password takes the locked one's place over the same keyrings, killed
// and started again, or taking over (--replace): the program finds the new
// one (it never meets the session it had with the old one again) and signs
// in by itself with the token, which stays in the keyring and never goes
// into the file. The time from the replacement's start to the sign-in is
// printed.
TEST_F(ProgramKeyringPeerTest, AKeyringDaemonReplacedWhileTheProgramWaitsIsFoundAgain)
{
    SecretService service;
    START_SECRET_SERVICE(service);
    for (const bool takesOver : {false, true}) {
        SCOPED_TRACE(takesOver ? "taken over (--replace)" : "killed and started again");
        QFile::remove(AppSettings::settingsFilePath());
        ASSERT_NO_FATAL_FAILURE(storeSignInInKeyring(sim, service));
        ASSERT_EQ(service.restart(SecretService::Keyring::Locked), QString());
        const int since = lastFrameSeq();
        ProgramRun run;
        run.start({}, busOf(service));
        ASSERT_EVENTUALLY(run.logged("The secret store is locked") || run.process.state() == QProcess::NotRunning,
                          WaitMs)
            << run.log.toStdString();
        EXPECT_FALSE(run.logged("Signed in"));

        QElapsedTimer sinceUnlocked;
        sinceUnlocked.start();
        const SecretService::Keyring unlocked = SecretService::Keyring::Unlocked;
        ASSERT_EQ(takesOver ? service.replace(unlocked) : service.restart(unlocked), QString());
        ASSERT_EVENTUALLY(run.logged("Signed in") || run.process.state() == QProcess::NotRunning, WaitMs)
            << run.log.toStdString();
        ASSERT_TRUE(run.logged("Signed in")) << run.log.toStdString();
        std::cout << (takesOver ? "taken over" : "started again")
                  << ": from the replacement's start to signed in " << sinceUnlocked.elapsed() << " ms\n";
        EXPECT_TRUE(receivedSince(since, TokenSignIn));
        EXPECT_TRUE(AppSettings::autoLogin());
        // The token the cloud hands out with the sign-in goes to the keyring
        // too (by way of the file, should the keyring be slower than the
        // answer time on a busy machine).
        ASSERT_EVENTUALLY(
            !service.lookup(QStringLiteral("KestrowTransmission"), QStringLiteral("auToken")).isEmpty() &&
                !AppSettings::hasToken(),
            WaitMs)
            << run.log.toStdString();
        run.signal(SIGTERM);
        ASSERT_TRUE(kestrow_test::waitForFinished(run.process, WaitMs)) << run.log.toStdString();
        EXPECT_EQ(run.process.exitCode(), 0) << run.log.toStdString();
    }
}

// With the keyring locked, the user signs in again with automatic sign-in
// on (from the command line): the cloud's new token waits for the keyring.
// Then a daemon with the password takes the locked one's place over the
// same keyrings (--replace, or killed and started again): the new token
// goes into the keyring in place of the old one, and is not in the file.
TEST_F(ProgramKeyringPeerTest, ATokenThatWaitsForALockedKeyringGoesIntoTheDaemonThatReplacesIt)
{
    SecretService service;
    START_SECRET_SERVICE(service);
    for (const bool takesOver : {true, false}) {
        SCOPED_TRACE(takesOver ? "taken over (--replace)" : "killed and started again");
        QFile::remove(AppSettings::settingsFilePath());
        ASSERT_NO_FATAL_FAILURE(storeSignInInKeyring(sim, service));
        const QByteArray old = service.lookup(QStringLiteral("KestrowTransmission"), QStringLiteral("auToken"));
        ASSERT_FALSE(old.isEmpty());
        ASSERT_EQ(service.lock(), QString());
        ProgramRun run;
        run.start({QStringLiteral("--account"), Alice, QStringLiteral("--remember")},
                  {{QStringLiteral("KESTROW_PASSWORD"), QStringLiteral("alice-pass")},
                   {QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                    service.env().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"))}});
        ASSERT_EVENTUALLY(run.logged("Signed in") || run.process.state() == QProcess::NotRunning, WaitMs)
            << run.log.toStdString();
        ASSERT_EVENTUALLY(run.logged("The secret store is locked"), WaitMs) << run.log.toStdString();

        QElapsedTimer sinceUnlocked;
        sinceUnlocked.start();
        const SecretService::Keyring unlocked = SecretService::Keyring::Unlocked;
        ASSERT_EQ(takesOver ? service.replace(unlocked) : service.restart(unlocked), QString());
        ASSERT_EVENTUALLY(
            [&] {
                const QByteArray held =
                    service.lookup(QStringLiteral("KestrowTransmission"), QStringLiteral("auToken"));
                return !held.isEmpty() && held != old && !AppSettings::hasToken();
            }() || run.process.state() == QProcess::NotRunning,
            WaitMs)
            << run.log.toStdString();
        std::cout << (takesOver ? "taken over" : "started again")
                  << ": from the replacement's start to the new token in it " << sinceUnlocked.elapsed() << " ms\n";
        EXPECT_TRUE(AppSettings::autoLogin());
        run.signal(SIGTERM);
        ASSERT_TRUE(kestrow_test::waitForFinished(run.process, WaitMs)) << run.log.toStdString();
        EXPECT_EQ(run.process.exitCode(), 0) << run.log.toStdString();
    }
}

// A user signed in with automatic sign-in on, the token in the keyring,
// starts the program once where no Secret Service answers: without a
// session bus (from ssh or su, a unit without DBUS_SESSION_BUS_ADDRESS),
// or on a bus where none runs. That says nothing of the token: automatic
// sign-in stays on, nothing is removed, and the next start beside the
// keyring signs in with the token.
TEST_F(ProgramKeyringPeerTest, AStartWithoutASecretServiceLosesNeitherTokenNorAutomaticSignIn)
{
    SecretService service;
    START_SECRET_SERVICE(service);
    SecretService bare;
    START_SECRET_SERVICE(bare, SecretService::Keyring::Absent);
    const struct
    {
        const char *what;
        QString bus;
    } rows[] = {
        {"no session bus", QStringLiteral("unix:path=/nonexistent/kestrow-no-bus")},
        {"a session bus without a Secret Service", bare.env().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"))},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QFile::remove(AppSettings::settingsFilePath());
        ASSERT_NO_FATAL_FAILURE(storeSignInInKeyring(sim, service));
        {
            ProgramRun run;
            run.start({}, {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), row.bus}});
            // The token store's first answer, and a while after it.
            ASSERT_EVENTUALLY(run.logged("The secret store is unavailable") ||
                                  run.logged("automatic sign-in is off") ||
                                  run.process.state() == QProcess::NotRunning,
                              WaitMs);
            EXPECT_FALSE(QTest::qWaitFor(
                [&] { return !AppSettings::autoLogin() || run.process.state() == QProcess::NotRunning; }, 3000))
                << run.log.toStdString();
            EXPECT_TRUE(run.logged("The secret store is unavailable")) << run.log.toStdString();
            EXPECT_FALSE(run.logged("automatic sign-in is off")) << run.log.toStdString();
            EXPECT_FALSE(run.logged("Signed in"));
            run.signal(SIGTERM);
            ASSERT_TRUE(kestrow_test::waitForFinished(run.process, WaitMs)) << run.log.toStdString();
            EXPECT_EQ(run.process.exitCode(), 0) << run.log.toStdString();
        }
        EXPECT_TRUE(AppSettings::autoLogin());
        EXPECT_FALSE(AppSettings::hasToken());
        ASSERT_FALSE(service.lookup(QStringLiteral("KestrowTransmission"), QStringLiteral("auToken")).isEmpty());

        // The next start, beside the keyring.
        const int since = lastFrameSeq();
        ProgramRun next;
        next.start({}, busOf(service));
        ASSERT_EVENTUALLY(next.logged("Signed in") || next.process.state() == QProcess::NotRunning, WaitMs);
        ASSERT_TRUE(next.logged("Signed in")) << next.log.toStdString();
        EXPECT_TRUE(receivedSince(since, TokenSignIn));
        EXPECT_TRUE(AppSettings::autoLogin());
        EXPECT_FALSE(next.logged("it is removed")) << next.log.toStdString();
        next.signal(SIGTERM);
        ASSERT_TRUE(kestrow_test::waitForFinished(next.process, WaitMs)) << next.log.toStdString();
        EXPECT_FALSE(service.lookup(QStringLiteral("KestrowTransmission"), QStringLiteral("auToken")).isEmpty());
    }
}

// A first start that signs in from the command line with --remember while
// the keyring hangs: the token store gives the keyring up within its
// answer time, and the sign-in goes out. The cloud holds every answer 12 s
// (from the start, so that the sign-in goes out only once the store gave
// up), and the keyring answers "nothing stored" after the sign-in went out,
// long before the cloud's answer. That late answer does not undo what the
// user asked: automatic sign-in stays on, and the cloud's token goes into
// the keyring.
TEST_F(ProgramKeyringPeerTest, ALateEmptyAnswerOfTheKeyringDoesNotUndoRemember)
{
    SecretService service;
    START_SECRET_SERVICE(service);
    storePorts(sim);
    ASSERT_TRUE(sim.setFaults({{QStringLiteral("delay_ms"), 12000}}));
    ASSERT_TRUE(service.stop());
    ProgramRun run;
    run.start({QStringLiteral("--account"), Alice, QStringLiteral("--remember")},
              {{QStringLiteral("KESTROW_PASSWORD"), QStringLiteral("alice-pass")},
               {QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                service.env().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"))}});
    ASSERT_EVENTUALLY(received(sim, PasswordSignIn) || run.process.state() == QProcess::NotRunning, WaitMs)
        << run.log.toStdString();
    EXPECT_TRUE(AppSettings::autoLogin()) << "--remember";
    ASSERT_TRUE(service.resume());
    ASSERT_EVENTUALLY(run.logged("The secret store answers again") || run.process.state() == QProcess::NotRunning,
                      WaitMs)
        << run.log.toStdString();
    ASSERT_EVENTUALLY(run.logged("Signed in") || run.process.state() == QProcess::NotRunning, WaitMs)
        << run.log.toStdString();
    ASSERT_TRUE(sim.setFaults({{QStringLiteral("delay_ms"), 0}}));
    ASSERT_LT(run.at("The secret store answers again"), run.at("Signed in"))
        << "the keyring answered after the cloud: the late answer was not met\n"
        << run.log.toStdString();
    EXPECT_TRUE(AppSettings::autoLogin());
    EXPECT_FALSE(run.logged("automatic sign-in is off")) << run.log.toStdString();
    ASSERT_EVENTUALLY(
        !service.lookup(QStringLiteral("KestrowTransmission"), QStringLiteral("auToken")).isEmpty(), WaitMs)
        << run.log.toStdString();
    EXPECT_FALSE(AppSettings::hasToken()) << "nothing in the clear";
    run.signal(SIGTERM);
    ASSERT_TRUE(kestrow_test::waitForFinished(run.process, WaitMs)) << run.log.toStdString();
    EXPECT_EQ(run.process.exitCode(), 0) << run.log.toStdString();
}

// A data folder of the user's own that the user made read-only (0500):
// signing in from the command line with --remember, the program cannot
// write the settings file there. It says so for each write (the key, the
// file, why), keeps the folder's mode, never says the token is kept, and
// leaves the token nowhere (the switch that would use it is not in the
// file). The folder's mode binds its owner only: as root, the program runs
// as the user nobody, in a home of that user's.
TEST_F(ProgramPeerTest, AReadOnlyDataFolderOfTheUsersOwnKeepsItsModeAndEachFailedWriteIsSaid)
{
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? 65534 : ::geteuid();
    const gid_t group = root ? 65534 : ::getegid();
    if (root && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        GTEST_SKIP() << "setpriv (util-linux) is not installed: no user but root to run the program as";
    }
    QTemporaryDir home(QStringLiteral("/tmp/kestrow-readonly-home-XXXXXX"));
    ASSERT_TRUE(home.isValid());
    const QString data = home.filePath(QStringLiteral("AppData/Local/VELK/KestrowTransmission/Data"));
    const QString settingsPath = data + QStringLiteral("/KestrowTransmission.ini");
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("tmp"))));
    ASSERT_TRUE(QFile::setPermissions(home.filePath(QStringLiteral("tmp")), QFileDevice::ReadOwner |
                                                                                QFileDevice::WriteOwner |
                                                                                QFileDevice::ExeOwner));
    {
        QSettings settings(settingsPath, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Cloud/tcpPort"), sim.tcpPort());
        settings.setValue(QStringLiteral("Cloud/udpPort"), sim.udpPort());
    }
    // Everything the user's, the data folder made read-only by the user.
    QProcess own;
    own.start(QStringLiteral("chown"),
              {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(user).arg(group), home.path()});
    ASSERT_TRUE(kestrow_test::waitForFinished(own, 10000) && own.exitCode() == 0)
        << own.readAllStandardError().toStdString();
    const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
    ASSERT_TRUE(QFile::setPermissions(data, readOnly));

    ProgramRun run;
    if (root) {
        run.launcher = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(user),
                                   QStringLiteral("--regid=%1").arg(group), QStringLiteral("--clear-groups"),
                                   QStringLiteral("--")};
    }
    run.start({QStringLiteral("--account"), Alice, QStringLiteral("--remember")},
              {{QStringLiteral("KESTROW_PASSWORD"), QStringLiteral("alice-pass")},
               {QStringLiteral("HOME"), home.path()},
               {QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config"))},
               {QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share"))},
               {QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("tmp"))},
               {QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("tmp"))},
               {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}});
    ASSERT_EVENTUALLY(run.logged("Signed in") || run.process.state() == QProcess::NotRunning, WaitMs);
    ASSERT_TRUE(run.logged("Signed in")) << run.log.toStdString();
    for (const char *key : {"General/autoLogin is not kept", "General/account is not kept"}) {
        EXPECT_TRUE(run.logged(key)) << key << "\n" << run.log.toStdString();
    }
    EXPECT_TRUE(run.logged("is read-only")) << run.log.toStdString();
    // The token comes with the sign-in: nothing says it is kept, nor
    // changes the folder's mode, then or a while after.
    const auto mode = [&data] {
        return QFile::permissions(data) &
               (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
    };
    EXPECT_FALSE(QTest::qWaitFor([&] { return run.logged("is kept in") || mode() != readOnly; }, 3000))
        << run.log.toStdString();
    EXPECT_EQ(mode(), readOnly);
    QSettings written(settingsPath, QSettings::IniFormat);
    EXPECT_FALSE(written.contains(QStringLiteral("General/auToken")));

    run.signal(SIGTERM);
    ASSERT_TRUE(kestrow_test::waitForFinished(run.process, WaitMs)) << run.log.toStdString();
    QFile::setPermissions(data, readOnly | QFileDevice::WriteOwner);
}

// A string list of two billion entries, as Qt would decode it: its reading
// throws std::bad_alloc inside QSettings. The program never writes one.
const QByteArray HugeVariant = "@Variant(\\0\\0\\0\\vx2\\0\\0\\0\\x7f)";

QByteArray fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void putFileText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text), text.size());
}

// A value the program never writes, crafted into the settings file (read
// at every start) or into a relay of the relay store (read at every
// sign-in): the run goes on without it. The file as it was is kept beside
// it, the log names the key (never the value), and the program signs in,
// loads its relays and ends in order.
TEST_F(ProgramPeerTest, ACraftedValueInTheSettingsOrTheRelayStoreEndsNoStartAndNoSignIn)
{
    const QString cid = sim.command(QStringLiteral("account"), {{QStringLiteral("account"), Alice}})
                            .value(QStringLiteral("cid"))
                            .toString();
    ASSERT_FALSE(cid.isEmpty());
    const QString data = AppSettings::dataDirectoryPath();
    const QString store = data + QStringLiteral("/RemoverManager.ini");
    for (const bool inTheSettings : {true, false}) {
        SCOPED_TRACE(inTheSettings ? "the settings file" : "the relay store");
        QDir(data).removeRecursively();
        storeSignIn(sim);
        const QString settings = AppSettings::settingsFilePath();
        QByteArray settingsText = fileText(settings);
        ASSERT_FALSE(settingsText.isEmpty());
        if (inTheSettings) {
            settingsText += "[Team]\nrefresh_rate=" + HugeVariant + "\nzrefresh_enabled=@Invalid()\n";
            ASSERT_NO_FATAL_FAILURE(putFileText(settings, settingsText));
        }
        const QByteArray prefix = "RemoverConfiguration\\Remover0\\";
        const QByteArray storeText = "[" + cid.toLatin1() + "]\n" + prefix + "type=2\n" + prefix +
                                     "linkType=1\n" + prefix + "Meta\\deviceId=@ByteArray(T-DEMO-ALICE-0000001)\n" +
                                     prefix + "Meta\\description=" + (inTheSettings ? "relay" : HugeVariant) +
                                     "\n" + prefix + "Link\\host=127.0.0.1\n" + prefix + "Link\\port=14550\n" +
                                     "RemoverConfiguration\\count=1\n";
        ASSERT_NO_FATAL_FAILURE(putFileText(store, storeText));

        ProgramRun run;
        run.start({});
        ASSERT_EVENTUALLY(run.logged("Signed in") || run.process.state() == QProcess::NotRunning, WaitMs);
        ASSERT_TRUE(run.logged("Signed in")) << "exit code " << run.process.exitCode() << "\n"
                                             << run.log.toStdString();
        const QString kept = (inTheSettings ? settings : store) + QStringLiteral(".unreadable");
        const char *said = inTheSettings ? "The settings file" : "The relay store";
        const QByteArray key = inTheSettings ? "Team/refresh_rate"
                                             : cid.toLatin1() + "/RemoverConfiguration/Remover0/Meta/description";
        // The relays are read at the sign-in.
        ASSERT_EVENTUALLY(run.logged(key.constData()) || run.process.state() == QProcess::NotRunning, WaitMs)
            << run.log.toStdString();
        EXPECT_TRUE(run.logged(said)) << run.log.toStdString();
        EXPECT_FALSE(run.logged("x7f")) << run.log.toStdString();
        EXPECT_EQ(fileText(kept), inTheSettings ? settingsText : storeText);
        EXPECT_EQ(run.process.state(), QProcess::Running) << run.log.toStdString();

        run.signal(SIGTERM);
        ASSERT_TRUE(kestrow_test::waitForFinished(run.process, WaitMs)) << run.log.toStdString();
        EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.process.exitCode(), 0) << run.log.toStdString();
        EXPECT_FALSE(fileText(settings).contains("@Variant")) << "written at the start without it";
    }
}

// A FIFO (which nobody writes into), or a loop of links, in the place of the
// settings file, the relay store or the device identifier file: the program
// neither waits on it nor reads it, says why (what stands there, or the
// system's reason), and runs as without the file (it signs in from the
// command line and loads no relay), writes nothing over it and ends in
// order on SIGTERM. What stood there stays.
TEST_F(ProgramPeerTest, AFifoOrALoopOfLinksInPlaceOfAStoredFileIsRefusedAndTheRunGoesOn)
{
    const QString data = AppSettings::dataDirectoryPath();
    const QString loop = QString::fromLocal8Bit(std::strerror(ELOOP));
    const struct
    {
        const char *what;
        const char *name;
        QString said; // %1: why it is not read
    } files[] = {
        {"the settings file", "KestrowTransmission.ini",
         QStringLiteral("could not be read: %1. The program goes on with the default settings")},
        {"the relay store", "RemoverManager.ini", QStringLiteral("could not be read: %1. No relay of")},
        {"the device identifier file", "uid", QStringLiteral("cannot be read: %1. It is not written over")},
    };
    const struct
    {
        const char *what;
        QString why;
    } kinds[] = {
        {"a FIFO", QStringLiteral("it is a FIFO (named pipe), not a file")},
        {"a loop of links", loop},
    };
    for (const auto &file : files) {
        for (const auto &kind : kinds) {
            SCOPED_TRACE(std::string(file.what) + ": " + kind.what);
            const QByteArray said = file.said.arg(kind.why).toUtf8();
            QDir(data).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(data));
            const QString path = data + QLatin1Char('/') + QLatin1String(file.name);
            const bool inTheSettings = path == AppSettings::settingsFilePath();
            // The cloud's ports: in the settings, else on the command line
            // (one port for both links: the sign-in is the TCP link's).
            QStringList arguments{QStringLiteral("--account"), Alice};
            if (inTheSettings) {
                arguments << QStringLiteral("--cloud-port") << QString::number(sim.tcpPort());
            } else {
                storePorts(sim);
            }
            const bool fifo = QLatin1String(kind.what) == QLatin1String("a FIFO");
            if (fifo) {
                ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            } else {
                ASSERT_TRUE(QFile::link(QLatin1String(file.name), path));
            }
            const auto stillThere = [&] {
                struct stat st;
                if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
                    return false;
                }
                return fifo ? S_ISFIFO(st.st_mode)
                            : S_ISLNK(st.st_mode) &&
                                  QFile::symLinkTarget(path) == QFileInfo(path).absoluteFilePath();
            };

            ProgramRun run;
            run.start(arguments, {{QStringLiteral("KESTROW_PASSWORD"), QStringLiteral("alice-pass")}});
            // The relays are read at the sign-in.
            ASSERT_EVENTUALLY((run.logged("Signed in") && run.logged(said.constData())) ||
                                  run.process.state() == QProcess::NotRunning,
                              WaitMs)
                << run.log.toStdString();
            EXPECT_TRUE(run.logged(said.constData())) << run.log.toStdString();
            EXPECT_EQ(run.process.state(), QProcess::Running) << run.log.toStdString();

            run.signal(SIGTERM);
            ASSERT_TRUE(kestrow_test::waitForFinished(run.process, WaitMs)) << "SIGTERM did not end it:\n"
                                                                            << run.log.toStdString();
            EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(run.process.exitCode(), 0) << run.log.toStdString();
            EXPECT_TRUE(stillThere()) << "something was written in its place";
            QFile::remove(path);
        }
    }
}

// A start that a wrong option ends before its window still says on the
// terminal what it found in the settings file (a FIFO in its place, a
// damaged file kept aside), once, whether the in-app log is mirrored there
// or not: nothing else of that run would ever show it.
TEST_F(ProgramPeerTest, AStartEndedByAWrongOptionSaysOnTheTerminalWhatItFoundInTheSettingsFile)
{
    const QString data = AppSettings::dataDirectoryPath();
    const QString settings = AppSettings::settingsFilePath();
    const struct
    {
        const char *what;
        bool fifo;
        const char *said;
    } rows[] = {
        {"a FIFO in its place", true, "could not be read: it is a FIFO (named pipe), not a file"},
        {"a damaged file", false, "cannot be read whole"},
    };
    for (const auto &row : rows) {
        for (const bool mirrored : {false, true}) {
            SCOPED_TRACE(std::string(row.what) +
                         (mirrored ? ", the log mirrored" : ", the log not mirrored"));
            // A damaged file is kept aside once: the next start with the
            // same text finds its copy there and says nothing.
            QDir(data).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(data));
            if (row.fifo) {
                ASSERT_EQ(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);
            } else {
                ASSERT_NO_FATAL_FAILURE(putFileText(settings, "[Team]\nrefresh_rate=" + HugeVariant + "\n"));
            }
            ProgramRun run;
            run.mirrored = mirrored;
            run.start({QStringLiteral("--cloud-port"), QStringLiteral("0")});
            ASSERT_TRUE(kestrow_test::waitForFinished(run.process, WaitMs)) << run.log.toStdString();
            EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(run.process.exitCode(), 2) << run.log.toStdString();
            EXPECT_TRUE(run.logged("--cloud-port must be 1..65535")) << run.log.toStdString();
            EXPECT_EQ(run.count(row.said), 1) << run.log.toStdString();
        }
    }
    QDir(data).removeRecursively();
}

// Copies of the settings file beside it, which Qt reads and writes in its
// place (with what the file holds: the sign-in token where no secret store
// keeps it), and Qt's lock files beside a copy it writes. A start killed
// while Qt writes its copy (the rewrite a first start makes of a settings
// file of 400,000 keys, after reading it) leaves the copy and the lock file
// behind; the next start takes them away, and leaves a running program's
// alone (one stopped while its copy stands), which then goes on and ends in
// order.
TEST_F(ProgramPeerTest, AStartKilledWhileItsCopyOfTheSettingsStandsLeavesItForTheNextStartOnly)
{
    const QString data = AppSettings::dataDirectoryPath();
    QDir(data).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(data));
    const QString settings = AppSettings::settingsFilePath();
    QByteArray text = "[Cloud]\ntcpPort=" + QByteArray::number(sim.tcpPort()) +
                      "\nudpPort=" + QByteArray::number(sim.udpPort()) + "\n[Plain]\n";
    text.reserve(text.size() + 400000 * 10);
    for (int i = 0; i < 400000; ++i) {
        text += "k" + QByteArray::number(i) + "=v\n";
    }
    ASSERT_NO_FATAL_FAILURE(putFileText(settings, text));
    // The copies and lock files that stand beside it now.
    const auto beside = [&data] {
        const QStringList names = QDir(data).entryList({QStringLiteral("KestrowTransmission.ini.screened-*")},
                                                       QDir::Files | QDir::Hidden | QDir::System);
        return QSet<QString>(names.begin(), names.end());
    };
    // Starts the program and stops it with `signal` while a copy of its
    // stands, one that no other run made (`others`), or the lock file of
    // one that Qt writes (`writing`); what of it stood then (empty when it
    // was gone before the signal, or the run ended).
    const auto catchWithACopy = [&](ProgramRun &run, int signal, const QSet<QString> &others, bool writing) {
        run.start({});
        QSet<QString> caught;
        const auto stands = [&] {
            for (const QString &name : beside() - others) {
                if (!writing || name.endsWith(QLatin1String(".lock"))) {
                    return true;
                }
            }
            return false;
        };
        if (!kestrow_test::waitFor([&] { return stands() || run.process.state() == QProcess::NotRunning; },
                                   WaitMs) ||
            run.process.state() == QProcess::NotRunning) {
            return caught;
        }
        run.signal(signal);
        if (signal == SIGKILL) {
            run.process.waitForFinished(WaitMs);
        }
        return beside() - others;
    };

    // A program that runs, held still while its copy stands (up to three
    // starts, as a copy may be gone before the signal lands).
    ProgramRun running[3];
    QSet<QString> held;
    int r = 0;
    for (; r < 3 && held.isEmpty(); ++r) {
        held = catchWithACopy(running[r], SIGSTOP, {}, false);
        if (held.isEmpty()) {
            running[r].signal(SIGCONT);
        }
    }
    ASSERT_FALSE(held.isEmpty()) << "no run was caught while its copy stood";
    ProgramRun &holder = running[r - 1];

    // A start killed while Qt writes its copy: the copy and Qt's lock file
    // stay, and so does what the running program holds.
    ProgramRun killed[3];
    QSet<QString> left;
    const auto lockLeft = [&left] {
        return !QStringList(left.values()).filter(QStringLiteral(".lock")).isEmpty();
    };
    for (int k = 0; k < 3 && !lockLeft(); ++k) {
        left = catchWithACopy(killed[k], SIGKILL, held, true);
    }
    ASSERT_TRUE(lockLeft()) << "no start was killed while Qt wrote its copy";
    std::cout << "held by the running program: " << QStringList(held.values()).join(' ').toStdString()
              << "; left by the killed start: " << QStringList(left.values()).join(' ').toStdString() << '\n';
    EXPECT_TRUE(beside().contains(held)) << "a start took away what a running program holds";

    // The next start takes away what the killed one left, and only that.
    ProgramRun next;
    next.start({});
    ASSERT_EVENTUALLY(next.logged(Startup) || next.process.state() == QProcess::NotRunning, WaitMs)
        << next.log.toStdString();
    EXPECT_TRUE(beside().intersect(left).isEmpty()) << QStringList(left.values()).join(' ').toStdString();
    EXPECT_TRUE(beside().contains(held)) << QStringList(held.values()).join(' ').toStdString();
    EXPECT_TRUE(next.logged("Removed what a run that did not end left of the settings file"))
        << next.log.toStdString();

    // The running program goes on with its copy, and ends in order.
    holder.signal(SIGCONT);
    for (ProgramRun *run : {&holder, &next}) {
        ASSERT_EVENTUALLY(run->logged(Startup) || run->process.state() == QProcess::NotRunning, WaitMs);
        run->signal(SIGTERM);
        ASSERT_TRUE(kestrow_test::waitForFinished(run->process, WaitMs)) << run->log.toStdString();
        EXPECT_EQ(run->process.exitStatus(), QProcess::NormalExit) << run->log.toStdString();
        EXPECT_EQ(run->process.exitCode(), 0) << run->log.toStdString();
    }
    EXPECT_TRUE(beside().isEmpty()) << QStringList(beside().values()).join(' ').toStdString();
    EXPECT_TRUE(fileText(settings).contains("k399999=v\n")) << "the settings are all there";
    QFile::remove(settings);
}

// A disk that takes no more than 100 or 300 bytes of a file (the soft
// limit of file sizes, with SIGXFSZ ignored: a write past it fails as on a
// full disk), below the size of the settings file: every write of it the
// program makes in a run that signs in from the command line (the
// language, the team settings, the account at the sign-in, the remembered
// accounts) leaves the file as it was, and is said. The run signs in and
// ends in order.
TEST_F(ProgramPeerTest, AFullDiskLeavesTheSettingsFileAsItWasAndSaysSo)
{
    // Where Qt keeps the documents it compiled, when it may.
    const QString compiledDocuments = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                                      QStringLiteral("/KestrowTransmission/qmlcache");
    for (const rlim_t room : {rlim_t(100), rlim_t(300)}) {
        SCOPED_TRACE(room);
        QDir(AppSettings::dataDirectoryPath()).removeRecursively();
        QDir(compiledDocuments).removeRecursively();
        storeSignIn(sim);
        {
            const auto settings = AppSettings::open();
            settings->setValue(QStringLiteral("General/account"), QStringLiteral("bob@example.com"));
            settings->setValue(QStringLiteral("General/language"), QStringLiteral("Chinese"));
            settings->setValue(QStringLiteral("General/ignoreVersion"), QStringLiteral("2.3.0"));
            settings->setValue(QStringLiteral("General/windowsCount"), 4);
            settings->setValue(QStringLiteral("General/updateUrl"),
                               QStringLiteral("http://127.0.0.1/kestrowtransmission/update.json"));
            settings->setValue(QStringLiteral("Accounts/count"), 3);
            settings->setValue(QStringLiteral("Accounts/account0"), QStringLiteral("bob@example.com"));
            settings->setValue(QStringLiteral("Accounts/account1"), QStringLiteral("13800000001"));
            settings->setValue(QStringLiteral("Accounts/account2"), QStringLiteral("carol@example.com"));
        }
        const QString path = AppSettings::settingsFilePath();
        const QByteArray before = fileText(path);
        ASSERT_GT(before.size(), 300);

        ProgramRun run;
        run.pipedLog = true;
        {
            FileSizeLimit full(room);
            ASSERT_TRUE(full.ok());
            run.start({QStringLiteral("--account"), Alice},
                      {{QStringLiteral("KESTROW_PASSWORD"), QStringLiteral("alice-pass")}});
            ASSERT_TRUE(run.process.waitForStarted(WaitMs));
        }
        ASSERT_EVENTUALLY(run.logged("Signed in") || run.process.state() == QProcess::NotRunning, WaitMs)
            << run.log.toStdString();
        ASSERT_TRUE(run.logged("Signed in")) << "exit code " << run.process.exitCode() << "\n" << run.log.toStdString();
        ASSERT_EVENTUALLY(run.count("General/account is not kept") >= 2, WaitMs) << run.log.toStdString();
        ASSERT_EVENTUALLY(run.logged("the remembered accounts (Accounts) is not kept"), WaitMs)
            << run.log.toStdString();
        EXPECT_EQ(fileText(path), before);
        run.signal(SIGTERM);
        ASSERT_TRUE(kestrow_test::waitForFinished(run.process, WaitMs)) << run.log.toStdString();
        EXPECT_EQ(run.process.exitCode(), 0) << run.log.toStdString();
        EXPECT_EQ(fileText(path), before);
        EXPECT_EQ(QDir(AppSettings::dataDirectoryPath())
                      .entryList({QStringLiteral("KestrowTransmission.ini*")}, QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("KestrowTransmission.ini")})
            << "no scratch file left";

        // Nothing the full disk cut short ends the next start: Qt's cache of
        // compiled documents, which it reads back unchecked, is not kept.
        ProgramRun next;
        next.pipedLog = true;
        next.start({QStringLiteral("--account"), Alice},
                   {{QStringLiteral("KESTROW_PASSWORD"), QStringLiteral("alice-pass")}});
        ASSERT_TRUE(next.process.waitForStarted(WaitMs));
        ASSERT_EVENTUALLY(next.logged("Signed in") || next.process.state() == QProcess::NotRunning, WaitMs)
            << next.log.toStdString();
        ASSERT_TRUE(next.logged("Signed in")) << "exit status " << next.process.exitStatus() << " code "
                                              << next.process.exitCode() << "\n"
                                              << next.log.toStdString();
        next.signal(SIGTERM);
        ASSERT_TRUE(kestrow_test::waitForFinished(next.process, WaitMs)) << next.log.toStdString();
        EXPECT_EQ(next.process.exitStatus(), QProcess::NormalExit) << next.log.toStdString();
        EXPECT_EQ(next.process.exitCode(), 0) << next.log.toStdString();
        EXPECT_TRUE(QDir(compiledDocuments).entryList(QDir::Files).isEmpty());
    }
}

// A settings file its owner made read-only (0400), which root writes
// nevertheless: the program running as root writes the account at the
// sign-in, and the file stays read-only.
TEST_F(ProgramPeerTest, AReadOnlySettingsFileWrittenByRootStaysReadOnly)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root writes a read-only file (elsewhere the write fails and is said: "
                        "AReadOnlyDataFolderOfTheUsersOwnKeepsItsModeAndEachFailedWriteIsSaid)";
    }
    storeSignIn(sim);
    AppSettings::open()->setValue(QStringLiteral("General/account"), QStringLiteral("bob@example.com"));
    const QString path = AppSettings::settingsFilePath();
    const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner;
    const auto mode = [&path] {
        return QFile::permissions(path) &
               (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
    };
    ASSERT_TRUE(QFile::setPermissions(path, readOnly));
    ASSERT_EQ(mode(), readOnly);
    ProgramRun run;
    run.start({QStringLiteral("--account"), Alice}, {{QStringLiteral("KESTROW_PASSWORD"), QStringLiteral("alice-pass")}});
    ASSERT_EVENTUALLY(run.logged("Signed in") || run.process.state() == QProcess::NotRunning, WaitMs);
    ASSERT_TRUE(run.logged("Signed in")) << run.log.toStdString();
    ASSERT_EVENTUALLY(AppSettings::account() == Alice, WaitMs);
    EXPECT_EQ(mode(), readOnly);
    run.signal(SIGTERM);
    ASSERT_TRUE(kestrow_test::waitForFinished(run.process, WaitMs)) << run.log.toStdString();
    EXPECT_EQ(mode(), readOnly);
    EXPECT_FALSE(run.logged("could not be written")) << run.log.toStdString();
}

// The processes that descend from `root` (itself among them), by /proc.
QList<qint64> processTree(qint64 root)
{
    QMultiMap<qint64, qint64> children;
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(name));
        if (!number || !stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> after = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (after.size() > 1) {
            children.insert(after.at(1).toLongLong(), pid);
        }
    }
    QList<qint64> tree{root};
    for (int i = 0; i < tree.size(); ++i) {
        tree += children.values(tree.at(i));
    }
    return tree;
}

QByteArray procFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// scripts/run with KESTROW_PASSWORD signs in with it, and leaves it in the
// environment of none of the processes it starts: its shells, the cloud
// simulator, the program (each one's environment as /proc shows it, which
// is the one it started with).
TEST_F(ProgramPeerTest, TheRunCommandLeavesThePasswordInNoProcessEnvironment)
{
    const QByteArray password = "alice-pass";
    QTemporaryDir build;
    ASSERT_TRUE(build.isValid());
    // A build folder of this test's own (the run keeps the simulator's
    // tokens there) with the program in its place.
    ASSERT_TRUE(QDir(build.path()).mkpath(QStringLiteral("app")));
    ASSERT_TRUE(QFile::link(QStringLiteral(KESTROW_BINARY_DIR "/app/KestrowTransmission"),
                            build.filePath(QStringLiteral("app/KestrowTransmission"))));
    const quint16 port = testports::freePort(true);
    ASSERT_NE(port, 0);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTROW_NO_BUILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("KESTROW_BUILD_DIR"), build.path());
    env.insert(QStringLiteral("KESTROW_CLOUD_PORT"), QString::number(port));
    env.insert(QStringLiteral("KESTROW_PASSWORD"), QString::fromLatin1(password));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/kestrow"));
    if (!env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    QProcess run;
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral(KESTROW_SOURCE_DIR "/scripts/run"), {QStringLiteral("--account"), Alice});
    ASSERT_TRUE(run.waitForStarted(WaitMs));
    QByteArray output;
    ASSERT_EVENTUALLY((output += run.readAll()).contains("Signed in") || run.state() == QProcess::NotRunning,
                      WaitMs);
    ASSERT_TRUE(output.contains("Signed in")) << output.constData();

    const QList<qint64> tree = processTree(run.processId());
    QStringList seen; // their command lines
    for (const qint64 pid : tree) {
        const QByteArray commandLine = procFile(pid, "cmdline").replace('\0', ' ');
        if (commandLine.isEmpty()) {
            continue; // ended meanwhile
        }
        seen << QString::fromLocal8Bit(commandLine);
        EXPECT_FALSE(procFile(pid, "environ").contains(password)) << "in the environment of " << commandLine.constData();
        EXPECT_FALSE(commandLine.contains(password)) << "on the command line of " << commandLine.constData();
    }
    // The run's shell, the simulator and the program were among them.
    for (const char *part : {"scripts/run --account", "cloudsim.py", "app/KestrowTransmission"}) {
        EXPECT_FALSE(seen.filter(QLatin1String(part)).isEmpty()) << part << " in\n" << seen.join('\n').toStdString();
    }

    // Ends in order with the program (the simulator goes with it).
    for (const qint64 pid : tree) {
        if (procFile(pid, "cmdline").contains("KestrowTransmission")) {
            ::kill(pid_t(pid), SIGTERM);
        }
    }
    ASSERT_TRUE(kestrow_test::waitForFinished(run, WaitMs)) << (output + run.readAll()).constData();
    EXPECT_EQ(run.exitCode(), 0) << (output + run.readAll()).constData();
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
        const bool done = kestrow_test::waitForFinished(tool, WaitMs) && tool.exitCode() == 0;
        EXPECT_TRUE(done) << arguments.join(' ').toStdString() << ": " << tool.readAllStandardError().toStdString();
        return done ? tool.readAllStandardOutput() : QByteArray();
    };
    // xdotool's search walks every window of the display; one that another
    // test program closes meanwhile fails the walk (BadWindow), so the
    // search is asked again until it finds the notice.
    const auto findNotice = [&xdotool] {
        QProcess tool;
        tool.start(xdotool, {QStringLiteral("search"), QStringLiteral("--name"),
                             QStringLiteral("^Account signed in elsewhere$")});
        tool.waitForFinished(WaitMs);
        return tool.readAllStandardOutput().split('\n').first().trimmed();
    };
    QByteArray notice;
    ASSERT_EVENTUALLY(!(notice = findNotice()).isEmpty(), WaitMs);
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
    ASSERT_TRUE(kestrow_test::waitForFinished(run.process, WaitMs)) << run.log.toStdString();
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
    ASSERT_TRUE(kestrow_test::waitForFinished(openssl, WaitMs));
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
        ASSERT_TRUE(kestrow_test::waitForFinished(run.process, WaitMs));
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
        ASSERT_TRUE(kestrow_test::waitForFinished(run.process, WaitMs));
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
    ASSERT_TRUE(kestrow_test::waitForFinished(run.process, WaitMs));
    EXPECT_EQ(run.process.exitCode(), 2);
    EXPECT_TRUE(run.logged("--cloud-port")) << run.log.toStdString();
}

} // namespace
