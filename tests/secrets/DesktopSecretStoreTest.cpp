// The desktop's secret store against a real GNOME keyring (a session bus and
// keyring daemon of the test's own, tests/support/secret_service.h). The
// process takes its session bus once, at its first use: the bus address is
// set before anything here asks for one, so each test runs in a process of
// its own (tests/secrets/CMakeLists.txt).
//
// An entry goes in, comes out and goes; once the collection is locked, a
// read that finds nothing, a removal that removes nothing and a write that
// is refused all end Locked (QtKeychain takes the first two for an empty
// store), and the check made without a prompt says Locked too; unlocked,
// the entry is there as it was. A keyring that hangs leaves the check
// unanswered no longer than its time-out. A daemon that takes the place of
// another while the store is in use is answered by as it answers.
#include "DesktopSecretStore.h"

#include "qt_wait.h"
#include "secret_service.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

const QString Service = QStringLiteral("KestrowSecretsTest");
const QString Key = QStringLiteral("entry");
constexpr int WaitMs = 15000;

using Result = DesktopSecretStore::Result;

// The answer to one request: its result, and the data of a read.
struct Answer
{
    Result result = DesktopSecretStore::Unavailable;
    QByteArray data;
};

Answer read(DesktopSecretStore &store)
{
    QSignalSpy done(&store, &DesktopSecretStore::readFinished);
    store.read(Key);
    if (!done.wait(WaitMs)) {
        return {};
    }
    return {done.first().at(2).value<Result>(), done.first().at(1).toByteArray()};
}

Result write(DesktopSecretStore &store, const QByteArray &data)
{
    QSignalSpy done(&store, &DesktopSecretStore::writeFinished);
    store.write(Key, data);
    return done.wait(WaitMs) ? done.first().at(1).value<Result>() : DesktopSecretStore::Unavailable;
}

Result remove(DesktopSecretStore &store)
{
    QSignalSpy done(&store, &DesktopSecretStore::removeFinished);
    store.remove(Key);
    return done.wait(WaitMs) ? done.first().at(1).value<Result>() : DesktopSecretStore::Unavailable;
}

Result checkLock(DesktopSecretStore &store, int timeoutMs = 5000)
{
    QSignalSpy done(&store, &DesktopSecretStore::lockChecked);
    store.checkLock(Key, timeoutMs);
    return done.wait(WaitMs) ? done.first().at(1).value<Result>() : DesktopSecretStore::Ok;
}

TEST(DesktopSecretStore, ALockedKeyringIsToldFromAnEmptyOne)
{
    SecretService service;
    START_SECRET_SERVICE(service);
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            service.env().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).toLocal8Bit());
    DesktopSecretStore store(Service);
    const QByteArray secret = QByteArray::fromHex("00ff2c80c3293d5b5d40");

    EXPECT_EQ(read(store).result, DesktopSecretStore::NotFound);
    EXPECT_EQ(checkLock(store), DesktopSecretStore::Ok);
    ASSERT_EQ(write(store, secret), DesktopSecretStore::Ok);
    const Answer stored = read(store);
    EXPECT_EQ(stored.result, DesktopSecretStore::Ok);
    EXPECT_EQ(stored.data, secret);

    ASSERT_EQ(service.lock(), QString());
    const Answer locked = read(store);
    EXPECT_EQ(locked.result, DesktopSecretStore::Locked);
    EXPECT_TRUE(locked.data.isEmpty());
    EXPECT_EQ(checkLock(store), DesktopSecretStore::Locked);
    EXPECT_EQ(write(store, "other"), DesktopSecretStore::Locked);
    EXPECT_EQ(remove(store), DesktopSecretStore::Locked) << "nothing can be removed from a locked collection";

    ASSERT_EQ(service.unlock(), QString());
    EXPECT_EQ(checkLock(store), DesktopSecretStore::Ok);
    EXPECT_EQ(read(store).data, secret) << "kept as it was";
    EXPECT_EQ(remove(store), DesktopSecretStore::Ok);
    EXPECT_EQ(read(store).result, DesktopSecretStore::NotFound);

    // Nothing of the key, but the collection a new entry would go to is
    // locked: the check says so, and a write would be refused.
    ASSERT_EQ(service.lock(), QString());
    EXPECT_EQ(checkLock(store), DesktopSecretStore::Locked);
    ASSERT_EQ(service.unlock(), QString());

    // A keyring that hangs: the check ends Unavailable at its time-out (the
    // helper's wait ends before the bus's own 25 s would).
    ASSERT_TRUE(service.stop());
    EXPECT_EQ(checkLock(store, 500), DesktopSecretStore::Unavailable);
    ASSERT_TRUE(service.resume());
}

// The keyring daemon ends while the store is in use and another starts over
// the same keyrings: killed and started again, or taken over (--replace);
// with the login keyring's password, or without it (locked). Each new one is
// told, and answered by as it answers: with what the keyrings hold, or
// Locked; never "unavailable" for the session the old daemon took with it.
TEST(DesktopSecretStore, ADaemonThatTakesAnotherOnesPlaceAnswersForTheKeyrings)
{
    SecretService service;
    START_SECRET_SERVICE(service);
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            service.env().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).toLocal8Bit());
    DesktopSecretStore store(Service);
    QByteArray held = QByteArray::fromHex("00ff2c80c3293d5b5d40");
    // The first daemon answers (and holds a session of the store's).
    ASSERT_EQ(write(store, held), DesktopSecretStore::Ok);
    ASSERT_EQ(read(store).data, held);

    using Keyring = SecretService::Keyring;
    const struct
    {
        const char *what;
        bool takesOver;
        Keyring keyring;
    } rows[] = {
        {"killed, started again with the password", false, Keyring::Unlocked},
        {"taken over by one with the password", true, Keyring::Unlocked},
        {"killed, started again without the password", false, Keyring::Locked},
        {"the locked one taken over by one with the password", true, Keyring::Unlocked},
        {"taken over by one without the password", true, Keyring::Locked},
        {"the locked one killed, started again with the password", false, Keyring::Unlocked},
    };
    int row = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        QSignalSpy appeared(&store, &DesktopSecretStore::serviceAppeared);
        ASSERT_EQ(r.takesOver ? service.replace(r.keyring) : service.restart(r.keyring), QString());
        EXPECT_TRUE(!appeared.isEmpty() || appeared.wait(WaitMs)) << "the new daemon was not told";
        const Answer answer = read(store);
        if (r.keyring == Keyring::Locked) {
            EXPECT_EQ(answer.result, DesktopSecretStore::Locked);
            EXPECT_TRUE(answer.data.isEmpty());
            EXPECT_EQ(checkLock(store), DesktopSecretStore::Locked);
            continue;
        }
        EXPECT_EQ(answer.result, DesktopSecretStore::Ok);
        EXPECT_EQ(answer.data, held) << "kept as it was";
        held = "written to daemon " + QByteArray::number(++row);
        EXPECT_EQ(write(store, held), DesktopSecretStore::Ok);
        EXPECT_EQ(service.lookup(Service, Key), held);
    }
}

} // namespace
