// The sign-in token, once with a secret store and once without. Each case
// runs in a child process of its own (the session bus is chosen once per
// process): with a store, this process starts a session bus and a GNOME
// keyring daemon for the child (tests/support/secret_service.h) and checks
// the keyring with secret-tool; without one, the child's bus address leads
// nowhere and the token lives in the settings file, readable by its owner
// only. In both: bytes go in and come out unchanged, a sign-in with
// automatic sign-in on keeps the cloud's token, the next start signs in
// with it, signing out removes it, and an expired token is refused with the
// library's text. A third child meets a keyring that answers but cannot
// be written: the token stays in the file, and the user is told. Two more
// talk with this process while it stops the keyring (SIGSTOP) or locks its
// collection at their start: the token is unknown, not missing, automatic
// sign-in stays on and waits (the user is told), nothing is removed, and
// once the keyring answers or is unlocked it goes on from where it was. A
// keyring whose answers the test gives by hand shows that what waited for
// it is done in the order it was asked.
#include "AppMessageManager.h"
#include "AppSettings.h"
#include "HandSecretStore.h"
#include "LoginController.h"
#include "ShellPeer.h"
#include "ShellTestSupport.h"
#include "SignInTokenStore.h"
#include "stretched_wait.h"

#include "child_run.h"
#include "qt_log_capture.h"
#include "qt_printers.h"
#include "secret_service.h"
#include "test_outcome.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace shellpeer;

namespace {

const QString Service = QStringLiteral("KestrowTransmission");

bool withSecretStore()
{
    return qEnvironmentVariable("KESTROW_TOKEN_MODE") == QStringLiteral("secret");
}

// What the keyring holds under the program's name: the token, or null when
// there is none.
QByteArray keyringToken()
{
    return secretLookup(Service, SignInTokenStore::keyName());
}

// Where the token is kept in this mode.
QByteArray keptToken()
{
    return withSecretStore() ? keyringToken() : AppSettings::token();
}

bool settled(SignInTokenStore &store)
{
    return kestrow_test::waitFor([&] { return !store.busy(); }, WaitMs);
}

// Short enough for a test; the program's are 5 s and 10 s.
SignInTokenStore::Timings quickStore()
{
    SignInTokenStore::Timings t;
    t.answerTimeout = 2000;
    t.retryInterval = 500;
    return t;
}

// ---- the child ------------------------------------------------------------------

class TokenChild : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("KESTROW_TOKEN_MODE")) {
            SKIP_RUNS_ELSEWHERE("runs as a child of SignInTokenTest");
        }
    }
    SignInTokenStore::Backend expected() const
    {
        return withSecretStore() ? SignInTokenStore::Backend::SecretStore
                                 : SignInTokenStore::Backend::SettingsFile;
    }
};

TEST_F(TokenChild, BytesGoInAndComeOutUnchanged)
{
    QtLogCapture notices(QtInfoMsg);
    SignInTokenStore store;
    QSignalSpy loaded(&store, &SignInTokenStore::loaded);
    QSignalSpy stored(&store, &SignInTokenStore::stored);
    QSignalSpy removed(&store, &SignInTokenStore::removed);

    store.load();
    if (withSecretStore()) {
        ASSERT_TRUE(loaded.wait(WaitMs));
        EXPECT_TRUE(loaded.at(0).at(0).toByteArray().isEmpty()) << "nothing stored: no token";
    } else {
        // No secret store answers, and the file holds no token: what one
        // holds (a desktop session's, say) is not known, and is not said
        // to be nothing.
        ASSERT_TRUE(kestrow_test::waitFor(
            [&] { return store.waiting() == SignInTokenStore::Waiting::Unavailable; }, WaitMs));
        EXPECT_EQ(loaded.count(), 0);
    }
    EXPECT_EQ(store.backend(), expected());

    // Every value a byte can have, zero and the upper half included.
    QByteArray token;
    for (int i = 0; i < 256; i += 13) {
        token.append(char(i));
    }
    token.append('\xff');
    store.store(token);
    store.load();
    ASSERT_TRUE(settled(store));
    ASSERT_EQ(stored.count(), 1);
    EXPECT_TRUE(stored.at(0).at(0).toBool());
    // Without a secret store, the load that waited is told with the token
    // stored: the file is all there is now.
    ASSERT_EQ(loaded.count(), 2);
    EXPECT_EQ(loaded.at(1).at(0).toByteArray(), token);
    EXPECT_EQ(store.waiting(), SignInTokenStore::Waiting::No);
    EXPECT_EQ(keptToken(), token);
    if (withSecretStore()) {
        EXPECT_FALSE(AppSettings::hasToken()) << "no copy in the clear";
        EXPECT_TRUE(notices.messages().filter(QStringLiteral("settings file")).isEmpty());
    } else {
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther;
        EXPECT_EQ(QFile::permissions(AppSettings::settingsFilePath()) & others, QFileDevice::Permissions());
        EXPECT_EQ(notices.messages().filter(QStringLiteral("readable by its owner only")).size(), 1)
            << notices.messages().join(QLatin1Char('\n')).toStdString();
        for (const QString &line : notices.messages()) {
            EXPECT_FALSE(line.toLatin1().contains(token.toHex()));
        }
    }

    store.remove();
    store.load();
    ASSERT_TRUE(settled(store));
    EXPECT_EQ(removed.count(), 1);
    EXPECT_TRUE(loaded.last().at(0).toByteArray().isEmpty());
    EXPECT_TRUE(keptToken().isEmpty());
    EXPECT_FALSE(AppSettings::hasToken());
}

TEST_F(TokenChild, ATokenLeftInTheFileMovesIntoTheStore)
{
    if (!withSecretStore()) {
        SKIP_RUNS_ELSEWHERE("runs in the child with a secret store (SignInTokenTest.WithASecretStore)");
    }
    const QByteArray token = QByteArray::fromHex("00112233445566778899aabbccddeeff01020304");
    AppSettings::setToken(token);
    SignInTokenStore store;
    QSignalSpy loaded(&store, &SignInTokenStore::loaded);
    store.load();
    ASSERT_TRUE(loaded.wait(WaitMs));
    EXPECT_EQ(loaded.at(0).at(0).toByteArray(), token);
    ASSERT_TRUE(settled(store));
    EXPECT_FALSE(AppSettings::hasToken());
    EXPECT_EQ(keyringToken(), token);
    store.remove();
    ASSERT_TRUE(settled(store));
}

TEST_F(TokenChild, KeptAfterSignInUsedAtTheNextStartGoneAfterSignOut)
{
    ASSERT_TRUE(simulator().isRunning());
    ASSERT_EVENTUALLY(linkUsable(), WaitMs);
    FakeShellHost host;
    host.connected = [] { return linkUsable(); };
    // Everything the program and the library log meanwhile, as the in-app
    // log shows it: the tokens never appear in it.
    AppMessageManager log;
    const QtMessageHandler previous = qInstallMessageHandler(appMessageHandler);
    QList<QByteArray> tokens;

    // First start: automatic sign-in switched on, then a sign-in by password.
    QByteArray cloudToken;
    {
        LoginController first(&host, nullptr, fastLoginTimings());
        ASSERT_EVENTUALLY(first.tokenLoaded() || first.tokenUnknown(), WaitMs);
        first.setAutoLoginEnable(true);
        first.userLogin(Pilot, PilotPassword);
        ASSERT_EVENTUALLY(first.logined(), WaitMs);
        ASSERT_EVENTUALLY(!first.token().isEmpty(), WaitMs);
        cloudToken = first.token();
        ASSERT_TRUE(settled(*first.tokenStore()));
        EXPECT_EQ(keptToken(), cloudToken) << "the cloud's bytes, kept as they came";
        EXPECT_EQ(cloudToken.size(), 20);
    }

    // Next start: the stored token signs in, 0x0093 after the delay.
    const int since = simulator().status().value(QStringLiteral("lastSeq")).toInt();
    LoginController next(&host, nullptr, fastLoginTimings());
    ASSERT_EVENTUALLY(next.tokenLoaded(), WaitMs);
    EXPECT_TRUE(next.autoLoginEnable());
    EXPECT_EQ(next.token(), cloudToken);
    next.startAutoLogin();
    EXPECT_TRUE(next.logining());
    ASSERT_EVENTUALLY(next.logined(), WaitMs);
    bool tokenSignIn = false;
    for (const QJsonValue &frame : simulator().receivedFrames(since)) {
        tokenSignIn |= frame.toObject().value(QStringLiteral("id")).toInt() == 0x0093;
    }
    EXPECT_TRUE(tokenSignIn);
    EXPECT_EQ(host.mainWindowShown, 2);

    // Signing out: the token is removed before the restart.
    ASSERT_TRUE(settled(*next.tokenStore()));
    ASSERT_FALSE(keptToken().isEmpty()) << "the token of the second sign-in";
    next.logOut();
    ASSERT_EVENTUALLY(host.restarts == 1, WaitMs);
    EXPECT_TRUE(keptToken().isEmpty());
    EXPECT_FALSE(AppSettings::hasToken());
    EXPECT_FALSE(AppSettings::autoLogin());
    tokens << cloudToken << next.token();
    signOut();

    qInstallMessageHandler(previous);
    QCoreApplication::processEvents();
    ASSERT_FALSE(log.msgList().isEmpty());
    for (const QVariant &entry : log.msgList()) {
        const QString text = qobject_cast<AppMessage *>(entry.value<QObject *>())->text();
        for (const QByteArray &token : tokens) {
            EXPECT_FALSE(text.contains(QString::fromLatin1(token.toHex()), Qt::CaseInsensitive))
                << text.toStdString();
            // Every byte: fromLatin1(QByteArray) would stop at a zero byte,
            // and a token that starts with one would then be "found" in
            // every text.
            EXPECT_FALSE(text.contains(QString::fromLatin1(token.constData(), token.size())))
                << text.toStdString();
            EXPECT_FALSE(text.contains(QString::fromLatin1(token.toBase64()))) << text.toStdString();
        }
    }
}

// A token stored while automatic sign-in is off (a sign-out, or the switch
// turned off, whose removal the secret store could not make then): the next
// start removes it, and says so. Only the user's switch, a sign-out or a
// session the cloud ended turns automatic sign-in off.
TEST_F(TokenChild, ATokenLeftWhileAutomaticSignInIsOffIsRemovedAndSaid)
{
    closedCloudUser();
    FakeShellHost host;
    {
        SignInTokenStore store;
        store.store(QByteArray::fromHex("00112233445566778899aabbccddeeff01020304"));
        ASSERT_TRUE(settled(store));
    }
    ASSERT_FALSE(keptToken().isEmpty());
    ASSERT_TRUE(AppSettings::setAutoLogin(false));
    QtLogCapture log(QtInfoMsg);
    LoginController login(&host, nullptr, fastLoginTimings());
    ASSERT_EVENTUALLY(login.tokenLoaded(), WaitMs);
    ASSERT_TRUE(settled(*login.tokenStore()));
    EXPECT_TRUE(keptToken().isEmpty());
    EXPECT_FALSE(login.autoLoginEnable());
    EXPECT_EQ(log.messages().filter(QStringLiteral("while automatic sign-in is off")).size(), 1)
        << log.messages().join(QLatin1Char('\n')).toStdString();
}

TEST_F(TokenChild, AnExpiredTokenIsRefused)
{
    ASSERT_TRUE(simulator().isRunning());
    ASSERT_EVENTUALLY(linkUsable(), WaitMs);
    FakeShellHost host;
    host.connected = [] { return linkUsable(); };
    {
        SignInTokenStore store;
        store.store(simulator().issueToken(Bob));
        ASSERT_TRUE(settled(store));
    }
    AppSettings::setAutoLogin(true);
    const QJsonObject expired =
        simulator().command(QStringLiteral("expire_tokens"), {{QStringLiteral("account"), Bob}});
    ASSERT_GE(expired.value(QStringLiteral("expired")).toInt(), 1);

    LoginController login(&host, nullptr, fastLoginTimings());
    ASSERT_EVENTUALLY(login.tokenLoaded(), WaitMs);
    ASSERT_TRUE(login.autoLoginEnable());
    login.startAutoLogin();
    ASSERT_EVENTUALLY(!login.logining(), WaitMs);
    EXPECT_FALSE(login.logined());
    EXPECT_EQ(login.loginErrString(), QStringLiteral("断线重新登录失败"));
    login.setAutoLoginEnable(false);
    ASSERT_TRUE(settled(*login.tokenStore()));
    EXPECT_TRUE(keptToken().isEmpty());
}

// A secret store that answers but cannot take the token (the keyring has
// no keyring to write to): a token left in the settings file by a run
// without a secret store stays there, and serves the next start; the user
// is told that it waits there, readable by its owner only, for the keyring.
TEST(TokenChildUnwritable, ATokenInTheFileStaysUntilTheStoreHasIt)
{
    if (qEnvironmentVariable("KESTROW_TOKEN_MODE") != QLatin1String("unwritable")) {
        SKIP_RUNS_ELSEWHERE("runs as a child of SignInTokenTest.WithASecretStoreThatCannotBeWritten");
    }
    closedCloudUser();
    FakeShellHost host;
    const QByteArray token = QByteArray::fromHex("00112233445566778899aabbccddeeff01020304");
    AppSettings::setAutoLogin(true);
    ASSERT_TRUE(AppSettings::setToken(token));

    QtLogCapture warnings(QtWarningMsg);
    SignInTokenStore store(nullptr, Service, quickStore());
    LoginController login(&host, nullptr, fastLoginTimings(), &store);
    ASSERT_EVENTUALLY(login.tokenLoaded(), WaitMs);
    EXPECT_EQ(login.token(), token);
    ASSERT_EVENTUALLY(store.waiting() == SignInTokenStore::Waiting::Unavailable, WaitMs);
    EXPECT_EQ(store.backend(), SignInTokenStore::Backend::SecretStore);
    EXPECT_EQ(login.tokenNotice(),
              QStringLiteral("系统密钥库不可用：自动登录的凭据暂存于仅本用户可读的设置文件中"));
    // Tried again, and failing the same way: said once.
    ASSERT_TRUE(settled(store));
    EXPECT_FALSE(QTest::qWaitFor([&] { return store.waiting() != SignInTokenStore::Waiting::Unavailable; },
                                 3 * quickStore().retryInterval));
    EXPECT_EQ(AppSettings::token(), token) << "still in the file";
    EXPECT_TRUE(keyringToken().isEmpty());
    EXPECT_TRUE(login.autoLoginEnable());
    EXPECT_EQ(warnings.messages().filter(QStringLiteral("The secret store")).size(), 1)
        << warnings.messages().join(QLatin1Char('\n')).toStdString();
}

// ---- a keyring that hangs or is locked at start ------------------------------------

const char *const KeyringChild = "KESTROW_TOKEN_KEYRING_CHILD";

// A user who signed in with automatic sign-in on: the switch in the file,
// the cloud's token in the keyring and none in the file.
void seedSignedInUser(const QByteArray &token)
{
    SignInTokenStore seed;
    seed.store(token);
    ASSERT_TRUE(settled(seed));
    ASSERT_EQ(seed.backend(), SignInTokenStore::Backend::SecretStore);
    ASSERT_TRUE(AppSettings::setAutoLogin(true));
    ASSERT_FALSE(AppSettings::hasToken());
    ASSERT_EQ(keyringToken(), token);
}

// What must not have happened while the keyring was waited for: automatic
// sign-in switched off, the token counted as missing.
void expectNothingLost(const QtLogCapture &log, const LoginController &login)
{
    EXPECT_TRUE(login.autoLoginEnable());
    EXPECT_TRUE(AppSettings::autoLogin());
    EXPECT_TRUE(log.messages().filter(QStringLiteral("No stored sign-in token")).isEmpty())
        << log.messages().join(QLatin1Char('\n')).toStdString();
}

// The keyring stops (the parent sends SIGSTOP) before the program starts.
TEST(TokenKeyringChild, StoppedAtStart)
{
    if (!childrun::isChild(KeyringChild)) {
        SKIP_RUNS_ELSEWHERE("runs as a child of SignInTokenTest.AKeyringThatHangsAtStartKeepsTheToken");
    }
    ASSERT_TRUE(simulator().isRunning());
    ASSERT_EVENTUALLY(linkUsable(), WaitMs);
    FakeShellHost host;
    host.connected = [] { return linkUsable(); };
    ASSERT_NO_FATAL_FAILURE(seedSignedInUser(simulator().issueToken(Pilot)));
    QtLogCapture log(QtInfoMsg);
    SignInTokenStore store(nullptr, Service, quickStore());
    std::unique_ptr<LoginController> login;
    const QString waiting = QStringLiteral("系统密钥库不可用：自动登录等待其恢复");
    childrun::say("seeded");
    childrun::serve([&](const QByteArray &command) {
        if (command == "start") {
            // At the answer time-out the token is unknown, not missing: the
            // automatic sign-in waits for it, without its own time-out. (The
            // wait ends before the bus's own 25 s would: it is the store's.)
            login = std::make_unique<LoginController>(&host, nullptr, fastLoginTimings(5000, 1000), &store);
            login->startAutoLogin();
            EXPECT_TRUE(kestrow_test::waitFor([&] { return login->tokenUnknown(); }, WaitMs));
            EXPECT_EQ(store.waiting(), SignInTokenStore::Waiting::Unavailable);
            EXPECT_FALSE(login->tokenLoaded());
            EXPECT_TRUE(kestrow_test::waitFor([&] { return !login->logining(); }, WaitMs));
            EXPECT_EQ(login->loginErrString(), waiting);
            EXPECT_EQ(login->tokenNotice(), waiting);
            // Long past the automatic sign-in's time-out and several tries:
            // still waiting, nothing switched off.
            EXPECT_FALSE(QTest::qWaitFor([&] { return login->loginErrString() != waiting; }, 3000))
                << login->loginErrString().toStdString();
            expectNothingLost(log, *login);
            childrun::say("waiting");
        } else if (command == "resumed") {
            // The keyring answers: the token it kept all along signs in.
            EXPECT_TRUE(kestrow_test::waitFor([&] { return login->logined(); }, WaitMs));
            EXPECT_EQ(store.waiting(), SignInTokenStore::Waiting::No);
            EXPECT_EQ(login->tokenNotice(), QString());
            EXPECT_EQ(login->loginErrString(), QStringLiteral(" "));
            expectNothingLost(log, *login);
            EXPECT_TRUE(settled(store));
            EXPECT_FALSE(keyringToken().isEmpty());
            EXPECT_FALSE(AppSettings::hasToken()) << "nothing went into the clear";
            childrun::say("signed in");
        } else if (command == "end") {
            login.reset();
            signOut();
            return false;
        }
        return true;
    });
}

// The keyring's collection is locked (the parent locks it) before the
// program starts; the user signs in by hand meanwhile.
TEST(TokenKeyringChild, LockedAtStart)
{
    if (!childrun::isChild(KeyringChild)) {
        SKIP_RUNS_ELSEWHERE("runs as a child of SignInTokenTest.AKeyringLockedAtStartKeepsTheToken");
    }
    ASSERT_TRUE(simulator().isRunning());
    ASSERT_EVENTUALLY(linkUsable(), WaitMs);
    FakeShellHost host;
    host.connected = [] { return linkUsable(); };
    ASSERT_NO_FATAL_FAILURE(seedSignedInUser(simulator().issueToken(Pilot)));
    QtLogCapture log(QtInfoMsg);
    // The program's own answer time: nothing here waits for it to pass (a
    // locked keyring answers), and a busy machine's slow answers fit in it.
    SignInTokenStore::Timings timings = quickStore();
    timings.answerTimeout = SignInTokenStore::Timings().answerTimeout;
    SignInTokenStore store(nullptr, Service, timings);
    std::unique_ptr<LoginController> login;
    const QString locked = QStringLiteral("系统密钥库已锁定：自动登录等待其解锁");
    childrun::say("seeded");
    childrun::serve([&](const QByteArray &command) {
        if (command == "start") {
            // A locked keyring answers at once, finding nothing: it is
            // asked, without a prompt, whether it holds the token locked.
            // On a busy machine the two answers may come after the answer
            // time: the store is then unavailable first, and locked once
            // they come.
            login = std::make_unique<LoginController>(&host, nullptr, fastLoginTimings(5000, 1000), &store);
            login->startAutoLogin();
            EXPECT_TRUE(kestrow_test::waitFor([&] { return login->tokenUnknown(); }, WaitMs));
            EXPECT_TRUE(kestrow_test::waitFor(
                [&] { return store.waiting() == SignInTokenStore::Waiting::Locked; }, WaitMs))
                << int(store.waiting());
            // Said at once; the form is free once the automatic sign-in
            // would have gone out (the keyring may answer before that).
            EXPECT_TRUE(kestrow_test::waitFor([&] { return login->loginErrString() == locked; }, WaitMs))
                << login->loginErrString().toStdString();
            EXPECT_TRUE(kestrow_test::waitFor([&] { return !login->logining(); }, WaitMs));
            EXPECT_EQ(login->loginErrString(), locked);
            expectNothingLost(log, *login);

            // Signed in by hand meanwhile: the cloud's new token waits for
            // the keyring, never in the clear.
            login->userLogin(Pilot, PilotPassword);
            EXPECT_TRUE(kestrow_test::waitFor([&] { return login->logined(); }, WaitMs));
            EXPECT_TRUE(kestrow_test::waitFor([&] { return !login->token().isEmpty(); }, WaitMs));
            EXPECT_TRUE(settled(store));
            EXPECT_EQ(store.waiting(), SignInTokenStore::Waiting::Locked);
            EXPECT_EQ(login->tokenNotice(), locked);
            EXPECT_FALSE(AppSettings::hasToken());
            expectNothingLost(log, *login);
            childrun::say("waiting");
        } else if (command == "unlocked") {
            // Tried again, without a prompt: once unlocked, the keyring
            // takes the new token.
            EXPECT_TRUE(kestrow_test::waitFor(
                [&] { return store.waiting() == SignInTokenStore::Waiting::No; }, WaitMs));
            EXPECT_TRUE(settled(store));
            EXPECT_EQ(keyringToken(), login->token());
            EXPECT_EQ(login->tokenNotice(), QString());
            EXPECT_FALSE(AppSettings::hasToken());
            expectNothingLost(log, *login);
            childrun::say("kept");
        } else if (command == "end") {
            login.reset();
            signOut();
            return false;
        }
        return true;
    });
}

// ---- the order of the keyring's answers ------------------------------------------

// With the keyring locked, the user signs out (the token's removal waits for
// it) and signs in again (the new token waits too): the keyring is asked to
// remove, then to take the new token, whether its "unlocked" comes after
// the new token was taken in or before (the store then still has its turn
// to run). The other order would leave the new token removed.
TEST(SignInTokenOrder, AWaitingRemovalIsMadeBeforeANewerTokenWhateverOrderTheAnswersComeIn)
{
    for (const bool unlockedFirst : {false, true}) {
        SCOPED_TRACE(unlockedFirst ? "unlocked before the new token's turn" : "unlocked after it");
        auto *keyring = new HandSecretStore;
        SignInTokenStore::Timings timings;
        timings.answerTimeout = 3600000; // the test answers; no time-out between
        timings.retryInterval = 3600000;
        SignInTokenStore store(keyring, nullptr, timings);
        const QString key = SignInTokenStore::keyName();

        store.load();
        ASSERT_EQ(keyring->asked, QStringList{QStringLiteral("read")});
        emit keyring->readFinished(key, {}, DesktopSecretStore::Locked, QStringLiteral("locked"));
        ASSERT_EQ(store.waiting(), SignInTokenStore::Waiting::Locked);

        store.remove();
        ASSERT_TRUE(kestrow_test::waitFor([&] { return !store.busy(); }, WaitMs));
        store.store("T2");
        if (unlockedFirst) {
            emit keyring->lockChecked(key, DesktopSecretStore::Ok);
        } else {
            ASSERT_TRUE(kestrow_test::waitFor([&] { return !store.busy(); }, WaitMs));
            emit keyring->lockChecked(key, DesktopSecretStore::Ok);
        }
        ASSERT_TRUE(kestrow_test::waitFor([&] { return keyring->asked.size() == 2; }, WaitMs))
            << keyring->asked.join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(keyring->asked.last(), QStringLiteral("remove"));
        emit keyring->removeFinished(key, DesktopSecretStore::Ok, QString());
        ASSERT_TRUE(kestrow_test::waitFor([&] { return keyring->asked.size() == 3; }, WaitMs))
            << keyring->asked.join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(keyring->asked.last(), QStringLiteral("write T2"));
        emit keyring->writeFinished(key, DesktopSecretStore::Ok, QString());
        EXPECT_TRUE(kestrow_test::waitFor([&] { return !store.busy(); }, WaitMs));
        EXPECT_EQ(store.waiting(), SignInTokenStore::Waiting::No);
        EXPECT_EQ(keyring->asked,
                  (QStringList{QStringLiteral("read"), QStringLiteral("remove"), QStringLiteral("write T2")}));
    }
}

// A Secret Service that takes its name on the bus (a keyring daemon started,
// or one taking over from another) is asked at once while the store waits,
// as it waits: whether it is still locked (without a prompt), or whether it
// answers at all; not at the next try, an hour away here. A store that
// waits for nothing asks nothing.
TEST(SignInTokenRetry, ASecretServiceThatAppearsIsAskedAtOnceWhileTheStoreWaits)
{
    const struct
    {
        const char *what;
        DesktopSecretStore::Result firstAnswer;
        SignInTokenStore::Waiting waiting;
        QStringList asked;
    } rows[] = {
        {"locked", DesktopSecretStore::Locked, SignInTokenStore::Waiting::Locked,
         {QStringLiteral("read"), QStringLiteral("check")}},
        {"unavailable", DesktopSecretStore::Unavailable, SignInTokenStore::Waiting::Unavailable,
         {QStringLiteral("read"), QStringLiteral("read")}},
        {"answered", DesktopSecretStore::NotFound, SignInTokenStore::Waiting::No, {QStringLiteral("read")}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Nothing in the file to sign in with while no store answers.
        ASSERT_TRUE(AppSettings::removeToken());
        auto *keyring = new HandSecretStore;
        SignInTokenStore::Timings timings;
        timings.answerTimeout = 3600000;
        timings.retryInterval = 3600000;
        SignInTokenStore store(keyring, nullptr, timings);
        store.load();
        ASSERT_EQ(keyring->asked, QStringList{QStringLiteral("read")});
        emit keyring->readFinished(SignInTokenStore::keyName(), {}, row.firstAnswer, QStringLiteral("why"));
        ASSERT_TRUE(
            kestrow_test::waitFor([&] { return store.waiting() == row.waiting && !store.busy(); }, WaitMs))
            << int(store.waiting());

        emit keyring->serviceAppeared();
        QCoreApplication::processEvents();
        EXPECT_EQ(keyring->asked, row.asked);
    }
}

// ---- the parent -------------------------------------------------------------------

// The child's environment: the service's bus.
QMap<QString, QString> busOf(const SecretService &service)
{
    return {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
             service.env().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"))}};
}

// Ends the child and says whether its tests passed.
void endChild(childrun::ChildRun &program)
{
    program.process.write("end\n");
    ASSERT_TRUE(kestrow_test::waitForFinished(program.process, WaitMs));
    EXPECT_EQ(program.process.exitCode(), 0) << "the child's tests failed (its output is above)";
}

TEST(SignInTokenTest, AKeyringThatHangsAtStartKeepsTheToken)
{
    SecretService service;
    START_SECRET_SERVICE(service);
    childrun::ChildRun program;
    ASSERT_TRUE(program.start(KeyringChild, "TokenKeyringChild.StoppedAtStart", busOf(service)));
    ASSERT_EQ(program.line(WaitMs * 2), "seeded");
    ASSERT_TRUE(service.stop());
    EXPECT_EQ(program.ask("start", WaitMs * 2), "waiting");
    ASSERT_TRUE(service.resume());
    EXPECT_EQ(program.ask("resumed", WaitMs * 2), "signed in");
    endChild(program);
    EXPECT_FALSE(service.lookup(Service, SignInTokenStore::keyName()).isEmpty());
}

TEST(SignInTokenTest, AKeyringLockedAtStartKeepsTheToken)
{
    SecretService service;
    START_SECRET_SERVICE(service);
    childrun::ChildRun program;
    ASSERT_TRUE(program.start(KeyringChild, "TokenKeyringChild.LockedAtStart", busOf(service)));
    ASSERT_EQ(program.line(WaitMs * 2), "seeded");
    ASSERT_EQ(service.lock(), QString());
    EXPECT_EQ(program.ask("start", WaitMs * 2), "waiting");
    ASSERT_EQ(service.unlock(), QString());
    EXPECT_EQ(program.ask("unlocked", WaitMs * 2), "kept");
    endChild(program);
    EXPECT_FALSE(service.lookup(Service, SignInTokenStore::keyName()).isEmpty());
}

QByteArray runChild(const QProcessEnvironment &env, int *exitCode,
                    const QString &filter = QStringLiteral("TokenChild.*"))
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    if (!kestrow_test::waitForFinished(child, 150000)) {
        child.kill();
        child.waitForFinished();
    }
    *exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return child.readAll();
}

TEST(SignInTokenTest, WithoutASecretStore)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTROW_TOKEN_MODE"), QStringLiteral("file"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/kestrow-no-bus"));
    int exitCode = 0;
    const QByteArray out = runChild(env, &exitCode);
    EXPECT_EQ(exitCode, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 4 tests."))
        << "the migration case is the store's only" << out.toStdString();
}

TEST(SignInTokenTest, WithASecretStore)
{
    SecretService service;
    START_SECRET_SERVICE(service);
    QProcessEnvironment env = service.env();
    env.insert(QStringLiteral("KESTROW_TOKEN_MODE"), QStringLiteral("secret"));
    int exitCode = 0;
    const QByteArray out = runChild(env, &exitCode);
    EXPECT_EQ(exitCode, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 5 tests.")) << out.toStdString();
}

TEST(SignInTokenTest, WithASecretStoreThatCannotBeWritten)
{
    SecretService service;
    START_SECRET_SERVICE(service, SecretService::Keyring::None);
    QProcessEnvironment env = service.env();
    env.insert(QStringLiteral("KESTROW_TOKEN_MODE"), QStringLiteral("unwritable"));
    int exitCode = 0;
    const QByteArray out = runChild(env, &exitCode, QStringLiteral("TokenChildUnwritable.*"));
    EXPECT_EQ(exitCode, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.toStdString();
}

} // namespace
