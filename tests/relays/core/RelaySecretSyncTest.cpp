// The relays' secrets: in the secret store where one answers, in the
// owner-only store file where none does, never lost nor overwritten while
// unread, never written in the clear when they cannot be kept, moving with
// the entries kept as they stood; and the desktop's secret store answering
// every request.
#include "RelayManagerFixture.h"
#include "qt_log_capture.h"
#include "qt_wait.h"

#include <QSignalSpy>

namespace {

using namespace relaytest;
using RelayStore = RelayManagerFixture;

TEST_F(RelayStore, SecretsGoToTheSecretStore)
{
    ASSERT_EQ(create(relayWithSecret("s3cret-pass")), M::ConfigStatusOK);
    QCoreApplication::processEvents();
    EXPECT_FALSE(storeText().contains("s3cret-pass")) << storeText().constData();
    EXPECT_EQ(stored("U-ALICE/RemoverConfiguration/Remover0/Link/endpoint").toString(),
              QStringLiteral("platform"));
    EXPECT_TRUE(stored("U-ALICE/RemoverConfiguration/secretsInSecretStore").toBool());
    ASSERT_TRUE(secrets->entries.contains(QStringLiteral("RemoverManager/U-ALICE")));
    EXPECT_TRUE(secrets->entries.value(QStringLiteral("RemoverManager/U-ALICE")).contains("s3cret-pass"));

    // The next run of the program reads it back.
    auto *secrets2 = new MemorySecretStore;
    secrets2->entries = secrets->entries;
    M second(dataDir(), nullptr, secrets2);
    second.setSettingsScopeID(QStringLiteral("U-ALICE"));
    QSignalSpy loaded(&second, &M::secretsLoaded);
    second.load();
    ASSERT_TRUE(loaded.wait(WaitMs));
    ASSERT_EQ(second.videoRemovers().size(), 1);
    auto *back = static_cast<FakeLinkConfiguration *>(second.videoRemovers().at(0)->linkConfiguration());
    EXPECT_EQ(back->secretValue, QByteArray("s3cret-pass"));

    // The last relay with a secret gone: so is the store's entry.
    second.removeConfiguration(second.videoRemovers().at(0));
    QCoreApplication::processEvents();
    EXPECT_FALSE(secrets2->entries.contains(QStringLiteral("RemoverManager/U-ALICE")));
    second.clear();
}

TEST_F(RelayStore, WithoutASecretStoreSecretsStayInTheOwnerOnlyFile)
{
    secrets->answer = RelaySecretStore::Unavailable;
    ASSERT_EQ(create(relayWithSecret("s3cret-pass")), M::ConfigStatusOK);
    // The store answers later; the file is written again with the secret.
    ASSERT_EVENTUALLY(storeText().contains("s3cret-pass"), WaitMs);
    EXPECT_FALSE(stored("U-ALICE/RemoverConfiguration/secretsInSecretStore").toBool());
    EXPECT_TRUE(ownerOnly(storePath()));

    // A later run with a secret store moves it there.
    auto *secrets2 = new MemorySecretStore;
    M second(dataDir(), nullptr, secrets2);
    second.setSettingsScopeID(QStringLiteral("U-ALICE"));
    second.load();
    ASSERT_EQ(second.videoRemovers().size(), 1);
    EXPECT_EQ(
        static_cast<FakeLinkConfiguration *>(second.videoRemovers().at(0)->linkConfiguration())->secretValue,
        QByteArray("s3cret-pass"));
    ASSERT_EVENTUALLY(secrets2->entries.contains(QStringLiteral("RemoverManager/U-ALICE")), WaitMs);
    // Out of the file once the secret store has said it holds it.
    ASSERT_EVENTUALLY(!storeText().contains("s3cret-pass"), WaitMs);
    second.clear();
}

// A password the file holds in the clear (from a run without a secret
// store) stays there until the secret store of a later run has said that it
// holds it: a store that hangs, fails or refuses leaves it where it was, also
// when the program ends meanwhile. One that stays silent past the time-out
// is said to the user, and a password typed meanwhile goes to the owner-only
// file too.
TEST_F(RelayStore, ASecretLeavesTheFileOnlyOnceTheSecretStoreHoldsIt)
{
    const QString key = QStringLiteral("RemoverManager/U-ALICE");
    secrets->answer = RelaySecretStore::Unavailable;
    ASSERT_EQ(create(relayWithSecret("s3cret-pass")), M::ConfigStatusOK);
    ASSERT_EVENTUALLY(storeText().contains("s3cret-pass"), WaitMs);
    const QByteArray inTheClear = storeText();
    manager.reset();

    enum Store
    {
        Hangs,
        AnswersLate,
        Unavailable,
        Refuses
    };
    const struct
    {
        const char *what;
        Store store;
    } rows[] = {
        {"a secret store that never answers", Hangs},
        {"a secret store that answers late", AnswersLate},
        {"a secret store that turns out unavailable", Unavailable},
        {"a secret store that refuses", Refuses},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        {
            QFile f(storePath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(inTheClear);
        }
        auto *store = new MemorySecretStore;
        store->holdWrites = row.store == Hangs || row.store == AnswersLate;
        store->answer = row.store == Unavailable ? RelaySecretStore::Unavailable
                        : row.store == Refuses   ? RelaySecretStore::Refused
                                                 : RelaySecretStore::Ok;
        auto next = nextRun(store);
        next->setSecretStoreAnswerTimeout(300);
        QSignalSpy failed(next.get(), &M::storeFailed);
        QtLogCapture warnings(QtWarningMsg);
        next->load();
        // Written at once, to move it into the secret store.
        ASSERT_EVENTUALLY(stored("U-ALICE/RemoverConfiguration/secretsInSecretStore").toBool() ||
                              row.store == Unavailable,
                          WaitMs);
        QCoreApplication::processEvents();
        EXPECT_TRUE(storeText().contains("s3cret-pass")) << storeText().constData();

        switch (row.store) {
        case Hangs: {
            ASSERT_TRUE(failed.wait(WaitMs));
            EXPECT_EQ(failed.at(0).at(0).toString(),
                      QStringLiteral("系统密钥库没有响应：转发项的密码暂存于仅本用户可读的转发配置文件中"));
            EXPECT_EQ(warnings.messages().filter(QStringLiteral("has not answered")).size(), 1)
                << warnings.messages().join('\n').toStdString();
            EXPECT_TRUE(storeText().contains("s3cret-pass"));
            // Typed while it is silent: into the owner-only file.
            R *relay = next->videoRemovers().at(0);
            R *editing = next->startConfigurationEditing(relay);
            static_cast<FakeLinkConfiguration *>(editing->linkConfiguration())->secretValue = "typed-anew";
            ASSERT_EQ(next->endConfigurationEditing(relay, editing), M::ConfigStatusOK);
            ASSERT_EVENTUALLY(storeText().contains("typed-anew"), WaitMs);
            EXPECT_TRUE(ownerOnly(storePath()));
            break;
        }
        case AnswersLate:
            store->answerHeldWrites();
            ASSERT_EVENTUALLY(!storeText().contains("s3cret-pass"), WaitMs);
            EXPECT_TRUE(store->entries.value(key).contains("s3cret-pass"));
            EXPECT_EQ(failed.count(), 0);
            break;
        case Unavailable:
        case Refuses:
            ASSERT_EVENTUALLY(failed.count() > 0 || row.store == Unavailable, WaitMs);
            QCoreApplication::processEvents();
            EXPECT_TRUE(storeText().contains("s3cret-pass"));
            EXPECT_FALSE(store->entries.contains(key));
            break;
        }

        // The program ends while the secret store is as it is (the manager
        // takes it along), then starts again with one that answers: the
        // password reaches its relay.
        const QMap<QString, QByteArray> held = store->entries;
        next->clear();
        next.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (row.store != AnswersLate) {
            EXPECT_TRUE(storeText().contains(row.store == Hangs ? "typed-anew" : "s3cret-pass"));
        }
        auto *answering = new MemorySecretStore;
        answering->entries = held;
        auto last = nextRun(answering);
        QSignalSpy loaded(last.get(), &M::secretsLoaded);
        last->load();
        ASSERT_TRUE(loaded.count() > 0 || loaded.wait(WaitMs));
        ASSERT_EQ(last->videoRemovers().size(), 1);
        const QByteArray expected = row.store == Hangs ? "typed-anew" : "s3cret-pass";
        EXPECT_EQ(static_cast<FakeLinkConfiguration *>(last->videoRemovers().at(0)->linkConfiguration())
                      ->secretValue,
                  expected);
        ASSERT_EVENTUALLY(answering->entries.value(key).contains(expected), WaitMs);
        ASSERT_EVENTUALLY(!storeText().contains(expected), WaitMs);
        last->clear();
    }
}

// Secrets in the secret store that the next run cannot read at once (the
// read still on its way, refused, or no secret store answering) survive
// every save meanwhile, also when the relay holding one moves to another
// entry, and reach that relay once they are read.
TEST_F(RelayStore, SecretsThatWereNotReadAreNeverOverwrittenNorRemoved)
{
    const QString key = QStringLiteral("RemoverManager/U-ALICE");
    // Entry 0: a relay without secrets; entry 1: one with a password (its
    // device offline, so it comes last).
    R *plain = udp(R::TypeVideo, D1, "127.0.0.1", 5600);
    ASSERT_EQ(create(plain), M::ConfigStatusOK);
    ASSERT_EQ(create(relayWithSecret("s3cret-pass", D2)), M::ConfigStatusOK);
    QCoreApplication::processEvents();
    ASSERT_TRUE(secrets->entries.contains(key));
    const QByteArray storedSecrets = secrets->entries.value(key);
    const QByteArray storedFile = storeText();
    manager.reset();

    const struct
    {
        const char *what;
        RelaySecretStore::Result answer;
        bool held;
    } rows[] = {
        {"read still on its way", RelaySecretStore::Ok, true},
        {"read refused", RelaySecretStore::Refused, false},
        {"no secret store answers", RelaySecretStore::Unavailable, false},
    };
    for (const auto &row : rows) {
        {
            QFile f(storePath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(storedFile);
        }
        auto *store = new MemorySecretStore;
        store->entries.insert(key, storedSecrets);
        store->readAnswer = row.answer;
        store->holdReads = row.held;
        auto next = nextRun(store);
        QSignalSpy loaded(next.get(), &M::secretsLoaded);
        next->load();
        if (!row.held) {
            ASSERT_TRUE(loaded.wait(WaitMs)) << row.what;
        }
        ASSERT_EQ(next->videoRemovers().size(), 2) << row.what;
        R *withSecret = next->videoRemovers().at(1);
        auto *fake = static_cast<FakeLinkConfiguration *>(withSecret->linkConfiguration());
        EXPECT_TRUE(fake->secretValue.isEmpty()) << row.what;

        // A save while the secret is unread: the relay with it moves to
        // entry 0.
        next->removeConfiguration(next->videoRemovers().at(0));
        QCoreApplication::processEvents();
        EXPECT_EQ(store->entries.value(key), storedSecrets) << row.what << ": the secret store's entry is as it was";
        EXPECT_TRUE(stored("U-ALICE/RemoverConfiguration/secretsInSecretStore").toBool()) << row.what;
        EXPECT_EQ(stored("U-ALICE/RemoverConfiguration/Remover0/secretsEntry").toString(),
                  QStringLiteral("Remover1"))
            << row.what;
        EXPECT_FALSE(storeText().contains("s3cret-pass")) << row.what;

        if (row.held) {
            store->readAnswer = RelaySecretStore::Ok;
            store->answerHeldReads();
            EXPECT_EQ(fake->secretValue, QByteArray("s3cret-pass")) << row.what;
            // Written again with everything known: the entry's own name.
            ASSERT_EVENTUALLY(store->entries.value(key) != storedSecrets, WaitMs) << row.what;
            EXPECT_FALSE(stored("U-ALICE/RemoverConfiguration/Remover0/secretsEntry").isValid()) << row.what;
        }

        // The next run with a secret store that answers finds the password
        // at the relay that holds it.
        auto *answering = new MemorySecretStore;
        answering->entries = store->entries;
        auto last = nextRun(answering);
        QSignalSpy lastLoaded(last.get(), &M::secretsLoaded);
        last->load();
        ASSERT_TRUE(lastLoaded.count() > 0 || lastLoaded.wait(WaitMs)) << row.what;
        ASSERT_EQ(last->videoRemovers().size(), 1) << row.what;
        EXPECT_EQ(static_cast<FakeLinkConfiguration *>(last->videoRemovers().at(0)->linkConfiguration())->secretValue,
                  QByteArray("s3cret-pass"))
            << row.what;
        last->clear();
        next->clear();
    }
}

// A password typed while another relay's stored one cannot be read has
// nowhere to go when a secret store exists (its entry still holds the
// other): never into the clear, and the user is told.
TEST_F(RelayStore, APasswordThatCannotBeKeptIsNotWrittenInTheClear)
{
    ASSERT_EQ(create(relayWithSecret("s3cret-pass", D2)), M::ConfigStatusOK);
    R *other = relayWithSecret("other-pass", D2);
    static_cast<FakeLinkConfiguration *>(other->linkConfiguration())->endpoint = QStringLiteral("other");
    ASSERT_EQ(create(other), M::ConfigStatusOK);
    QCoreApplication::processEvents();
    const QMap<QString, QByteArray> storedSecrets = secrets->entries;
    manager.reset();

    auto *store = new MemorySecretStore;
    store->entries = storedSecrets;
    store->readAnswer = RelaySecretStore::Refused;
    auto next = nextRun(store);
    QSignalSpy loaded(next.get(), &M::secretsLoaded);
    QSignalSpy failed(next.get(), &M::storeFailed);
    next->load();
    ASSERT_TRUE(loaded.wait(WaitMs));
    R *relay = next->videoRemovers().at(0);
    R *editing = next->startConfigurationEditing(relay);
    static_cast<FakeLinkConfiguration *>(editing->linkConfiguration())->secretValue = "typed-anew";
    ASSERT_EQ(next->endConfigurationEditing(relay, editing), M::ConfigStatusOK);
    QCoreApplication::processEvents();
    EXPECT_FALSE(storeText().contains("typed-anew"));
    EXPECT_EQ(store->entries, storedSecrets);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("转发项的密码未能保存：系统密钥库无法读取"));
    next->clear();
}

// The secrets of an entry the load could not turn into a relay move with it:
// into the secret store under its new number, and into the file once no
// secret store answers.
TEST_F(RelayStore, SecretsOfEntriesKeptAsTheyStoodMoveWithThem)
{
    const QString key = QStringLiteral("RemoverManager/U-ALICE");
    ASSERT_EQ(create(relayWithSecret("kept-pass", D1)), M::ConfigStatusOK);
    QCoreApplication::processEvents();
    auto *store = new MemorySecretStore;
    store->entries = secrets->entries;
    manager.reset();
    QSettings(storePath(), QSettings::IniFormat)
        .setValue(QStringLiteral("U-ALICE/RemoverConfiguration/Remover0/type"), QStringLiteral("abc"));

    auto next = nextRun(store);
    QSignalSpy loaded(next.get(), &M::secretsLoaded);
    next->load();
    ASSERT_TRUE(loaded.wait(WaitMs));
    EXPECT_TRUE(next->videoRemovers().isEmpty());

    ASSERT_EQ(next->endCreateConfiguration(udp(R::TypeVideo, D1, "127.0.0.1", 5600, next.get())), M::ConfigStatusOK);
    QCoreApplication::processEvents();
    EXPECT_TRUE(store->entries.value(key).contains("kept-pass"));
    EXPECT_EQ(stored("U-ALICE/RemoverConfiguration/Remover1/type").toString(), QStringLiteral("abc"));

    store->answer = RelaySecretStore::Unavailable;
    ASSERT_EQ(next->endCreateConfiguration(udp(R::TypeVideo, D1, "127.0.0.1", 5601, next.get())), M::ConfigStatusOK);
    ASSERT_EVENTUALLY(storeText().contains("kept-pass"), WaitMs) << storeText().constData();
    EXPECT_EQ(stored("U-ALICE/RemoverConfiguration/Remover2/Link/password").toByteArray(), QByteArray("kept-pass"));
    next->clear();
}

// The desktop's secret store through QtKeychain answers every request: a
// secret written is read back where a store answers, and "unavailable" is
// said where none does (a machine without a session bus).
TEST(KeychainRelaySecretStore, AnswersEveryRequest)
{
    KeychainRelaySecretStore store(nullptr, QStringLiteral("KestrowTransmissionTest"));
    QSignalSpy written(&store, &RelaySecretStore::writeFinished);
    QSignalSpy read(&store, &RelaySecretStore::readFinished);
    QSignalSpy removed(&store, &RelaySecretStore::removeFinished);
    const QString key = QStringLiteral("RemoverManager/U-TEST-%1").arg(QCoreApplication::applicationPid());
    store.write(key, "secret");
    store.read(key);
    store.remove(key);
    ASSERT_EVENTUALLY(removed.count() == 1, 30000);
    ASSERT_EQ(written.count(), 1);
    ASSERT_EQ(read.count(), 1);
    const auto result = written.at(0).at(1).value<RelaySecretStore::Result>();
    if (result == RelaySecretStore::Ok) {
        EXPECT_EQ(read.at(0).at(1).toByteArray(), QByteArray("secret"));
        EXPECT_EQ(removed.at(0).at(1).value<RelaySecretStore::Result>(), RelaySecretStore::Ok);
    } else {
        EXPECT_TRUE(result == RelaySecretStore::Unavailable || result == RelaySecretStore::Refused)
            << int(result);
        EXPECT_TRUE(read.at(0).at(1).toByteArray().isEmpty());
    }
}

} // namespace
