// The relays' passwords against a real secret store (a GNOME keyring on a
// session bus of the test's own) that hangs: stopped (SIGSTOP) while the
// program moves a password from the store file into it. The program runs
// as a child of this test, over the keyring's bus; the file keeps the
// password while the keyring is silent, the user is told, and the program
// may end then without losing it. Resumed, the keyring takes it at the
// next start, and the file no longer holds it once the keyring has said so.
#include "RelayManagerFixture.h"
#include "child_run.h"
#include "qt_wait.h"
#include "secret_service.h"
#include "test_outcome.h"

#include <QSignalSpy>

namespace {

using namespace relaytest;
using Keyring = RelayManagerFixture;

const char *const ChildVariable = "KESTROW_RELAY_KEYRING_CHILD";
const QString Password = QStringLiteral("s3cret-pass");

QByteArray fileText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The program, with the desktop's secret store: loads the relays of the
// store in KESTROW_RELAY_DATA and says what the file holds once the first
// save is made; then, asked, what the user is told ("told"), whether the
// password leaves the file ("moved"), and what the file holds once the
// program has ended ("end").
TEST_F(Keyring, Child)
{
    if (!childrun::isChild(ChildVariable)) {
        SKIP_RUNS_ELSEWHERE("runs as the child of Keyring.APasswordOutlivesAKeyringThatHangs");
    }
    const QString data = qEnvironmentVariable("KESTROW_RELAY_DATA");
    auto program = std::make_unique<M>(data);
    program->setSecretStoreAnswerTimeout(1000);
    program->setSettingsScopeID(QStringLiteral("U-ALICE"));
    QSignalSpy told(program.get(), &M::storeFailed);
    program->load();
    QCoreApplication::processEvents();
    const QString file = program->storeFilePath();
    const auto holds = [&file] { return fileText(file).contains(Password.toLatin1()); };
    childrun::say(holds() ? "file holds it" : "file lost it");
    childrun::serve([&](const QByteArray &command) {
        if (command == "told") {
            childrun::say(told.count() > 0 || told.wait(WaitMs) ? "told " + told.last().at(0).toString().toUtf8()
                                                                : QByteArray("told nothing"));
        } else if (command == "moved") {
            const bool moved = kestrow_test::waitFor([&] { return !holds(); }, WaitMs);
            childrun::say(moved ? (told.isEmpty() ? "moved, told nothing" : "moved, told something") : "not moved");
        } else if (command == "end") {
            program.reset();
            childrun::say(holds() ? "file holds it at the end" : "file lost it at the end");
            return false;
        }
        return true;
    });
}

TEST_F(Keyring, APasswordOutlivesAKeyringThatHangs)
{
    SecretService service;
    START_SECRET_SERVICE(service);
    // A run without a secret store left the password in the owner-only file.
    secrets->answer = RelaySecretStore::Unavailable;
    ASSERT_EQ(create(relayWithSecret(Password.toLatin1())), M::ConfigStatusOK);
    ASSERT_EVENTUALLY(storeText().contains(Password.toLatin1()), WaitMs);
    manager.reset();

    const QMap<QString, QString> env{
        {QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
         service.env().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"))},
        {QStringLiteral("KESTROW_RELAY_DATA"), dataDir()},
    };
    const QString key = QStringLiteral("RemoverManager/U-ALICE");
    {
        ASSERT_TRUE(service.stop());
        childrun::ChildRun program;
        ASSERT_TRUE(program.start(ChildVariable, "Keyring.Child", env));
        EXPECT_EQ(program.line(), "file holds it") << "before the keyring has answered";
        EXPECT_EQ(program.ask("told"),
                  QStringLiteral("told 系统密钥库没有响应：转发项的密码暂存于仅本用户可读的转发配置文件中").toUtf8());
        EXPECT_EQ(program.ask("end"), "file holds it at the end");
        ASSERT_TRUE(kestrow_test::waitForFinished(program.process, WaitMs));
    }
    EXPECT_TRUE(storeText().contains(Password.toLatin1()));

    ASSERT_TRUE(service.resume());
    {
        childrun::ChildRun program;
        ASSERT_TRUE(program.start(ChildVariable, "Keyring.Child", env));
        EXPECT_EQ(program.line(), "file holds it") << "until the keyring has said it holds it";
        EXPECT_EQ(program.ask("moved"), "moved, told nothing");
        EXPECT_EQ(program.ask("end"), "file lost it at the end");
        ASSERT_TRUE(kestrow_test::waitForFinished(program.process, WaitMs));
    }
    EXPECT_TRUE(service.lookup(QStringLiteral("KestrowTransmission"), key).contains(Password.toLatin1()));
    EXPECT_FALSE(storeText().contains(Password.toLatin1()));
}

} // namespace
