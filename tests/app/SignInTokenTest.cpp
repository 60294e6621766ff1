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
// be written: the token stays in the file, and the user is told.
#include "AppMessageManager.h"
#include "AppSettings.h"
#include "LoginController.h"
#include "ShellPeer.h"
#include "ShellTestSupport.h"
#include "SignInTokenStore.h"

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
    return QTest::qWaitFor([&] { return !store.busy(); }, WaitMs);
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
    ASSERT_TRUE(loaded.wait(WaitMs));
    EXPECT_TRUE(loaded.at(0).at(0).toByteArray().isEmpty()) << "nothing stored: no token";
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
    ASSERT_EQ(loaded.count(), 2);
    EXPECT_EQ(loaded.at(1).at(0).toByteArray(), token);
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
        ASSERT_EVENTUALLY(first.tokenLoaded(), WaitMs);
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
// without a secret store stays there, and the user is told that automatic
// sign-in will not survive a restart.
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
    LoginController login(&host, nullptr, fastLoginTimings());
    QSignalSpy stored(login.tokenStore(), &SignInTokenStore::stored);
    ASSERT_EVENTUALLY(login.tokenLoaded(), WaitMs);
    EXPECT_EQ(login.token(), token);
    ASSERT_TRUE(stored.count() > 0 || stored.wait(WaitMs));
    EXPECT_FALSE(stored.at(0).at(0).toBool());
    ASSERT_TRUE(settled(*login.tokenStore()));
    EXPECT_EQ(login.tokenStore()->backend(), SignInTokenStore::Backend::SecretStore);
    EXPECT_EQ(AppSettings::token(), token) << "still in the file";
    EXPECT_TRUE(keyringToken().isEmpty());
    EXPECT_EQ(login.tokenNotice(), QStringLiteral("自动登录未能保存：下次启动时需要重新登录"));
    EXPECT_EQ(warnings.messages().filter(QStringLiteral("The secret store")).size(), 1)
        << warnings.messages().join(QLatin1Char('\n')).toStdString();
}

// ---- the parent -------------------------------------------------------------------

QByteArray runChild(const QProcessEnvironment &env, int *exitCode,
                    const QString &filter = QStringLiteral("TokenChild.*"))
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    if (!child.waitForFinished(150000)) {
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
    EXPECT_TRUE(out.contains("[  PASSED  ] 3 tests."))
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
    EXPECT_TRUE(out.contains("[  PASSED  ] 4 tests.")) << out.toStdString();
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
