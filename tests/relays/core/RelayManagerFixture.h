#pragma once
// What the tests of the relay manager, the relay store and the relay
// secrets share: a manager of its own for the user "U-ALICE" over a data
// folder of its own, with a secret store in memory; two devices of the user
// (D1 online, D2 offline); the fake link as link type 6 (its settings hold a
// secret, "password") and as link type 2 (the MAVLink TCP server).
#include "FakeLink.h"
#include "LinkRemoverManager.h"
#include "RelayTestSupport.h"
#include "UdpLinkConfiguration.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace relaytest {

using R = RemoverConfiguration;
using M = LinkRemoverManager;

const QByteArray D1 = QByteArrayLiteral("T-RELAY-STORE-000001");
const QByteArray D2 = QByteArrayLiteral("T-RELAY-STORE-000002");
constexpr int WaitMs = 5000;

// A secret store in memory that answers later, as a real one does; reads
// and writes may be held until the test lets them answer (a write held
// stores nothing until then, with the answer set at that time), or for
// ever (a store that hangs).
class MemorySecretStore : public RelaySecretStore
{
public:
    void read(const QString &key) override
    {
        ++reads;
        const Result r = readAnswer != Ok ? readAnswer
                         : answer != Ok   ? answer
                                          : (entries.contains(key) ? Ok : NotFound);
        const QByteArray data = r == Ok ? entries.value(key) : QByteArray();
        const auto finish = [=] { emit readFinished(key, data, r); };
        if (holdReads) {
            heldReads.append(finish);
        } else {
            QTimer::singleShot(0, this, finish);
        }
    }
    void answerHeldReads()
    {
        for (const auto &finish : qAsConst(heldReads)) {
            finish();
        }
        heldReads.clear();
    }
    void write(const QString &key, const QByteArray &data) override
    {
        if (holdWrites) {
            heldWrites.append([=] {
                if (answer == Ok) {
                    entries.insert(key, data);
                }
                emit writeFinished(key, answer);
            });
            return;
        }
        if (answer == Ok) {
            entries.insert(key, data);
        }
        const Result r = answer;
        QTimer::singleShot(0, this, [=] { emit writeFinished(key, r); });
    }
    void answerHeldWrites()
    {
        const auto held = heldWrites;
        heldWrites.clear();
        for (const auto &finish : held) {
            finish();
        }
    }
    void remove(const QString &key) override
    {
        entries.remove(key);
        QTimer::singleShot(0, this, [=] { emit removeFinished(key, answer == Unavailable ? answer : Ok); });
    }
    QMap<QString, QByteArray> entries;
    Result answer = Ok;
    Result readAnswer = Ok;
    bool holdReads = false;
    QList<std::function<void()>> heldReads;
    bool holdWrites = false;
    QList<std::function<void()>> heldWrites;
    int reads = 0;
};

inline bool ownerOnly(const QString &path)
{
    const QFileDevice::Permissions p = QFile::permissions(path);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    return (p & QFileDevice::ReadOwner) && !(p & others);
}

// The tests name it RelayStore, after the store it writes.
class RelayManagerFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        registerFakeLinkType();
        // Link type 2 (the MAVLink TCP server) stands in for itself here.
        LinkTypes::registerType(
            LinkConfiguration::TypeTCP,
            {
                [](int) -> LinkConfiguration * {
                    auto *c = new FakeLinkConfiguration;
                    c->setType(LinkConfiguration::TypeTCP);
                    return c;
                },
                [](const LinkConfiguration &other) -> LinkConfiguration * {
                    return new FakeLinkConfiguration(static_cast<const FakeLinkConfiguration &>(other));
                },
                [](const SharedLinkConfigurationPointer &c) -> LinkInterface * { return new FakeLink(c); },
            });
        relaytest::addDevice(D1, true, QStringLiteral("One"));
        relaytest::addDevice(D2, false, QStringLiteral("Two"));
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        secrets = new MemorySecretStore;
        manager = std::make_unique<M>(dataDir(), nullptr, secrets);
        manager->setSettingsScopeID(QStringLiteral("U-ALICE"));
    }
    void TearDown() override
    {
        manager.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString dataDir() const { return dir.filePath(QStringLiteral("Data")); }
    QString storePath() const { return dataDir() + QStringLiteral("/RemoverManager.ini"); }
    QByteArray storeText() const
    {
        QFile f(storePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QVariant stored(const QString &key) const
    {
        return QSettings(storePath(), QSettings::IniFormat).value(key);
    }

    // A new relay as the editor makes it (of the fixture's manager, or of
    // another).
    R *udp(int kind, const QByteArray &device, const QString &host, quint16 port, M *of = nullptr)
    {
        R *relay = (of ? of : manager.get())->createConfiguration(kind, LinkConfiguration::TypeUDP);
        relay->setDeviceID(device);
        auto *link = static_cast<UdpLinkConfiguration *>(relay->linkConfiguration());
        link->setRemoteHost(host);
        link->setRemotePort(port);
        return relay;
    }
    M::ConfigurationOperationStatus create(R *relay)
    {
        const M::ConfigurationOperationStatus s = manager->endCreateConfiguration(relay);
        if (s != M::ConfigStatusOK) {
            manager->cancelConfigurationEditing(relay);
        }
        return s;
    }

    // A video relay on the fake link type, whose settings hold a secret.
    R *relayWithSecret(const QByteArray &secret, const QByteArray &device = D1)
    {
        R *relay = manager->createConfiguration(R::TypeVideo, LinkConfiguration::TypeRTMP);
        relay->setDeviceID(device);
        auto *fake = static_cast<FakeLinkConfiguration *>(relay->linkConfiguration());
        fake->endpoint = QStringLiteral("platform");
        fake->secretValue = secret;
        return relay;
    }

    // The program's next run over the same data folder, with a secret store
    // of its own.
    std::unique_ptr<M> nextRun(MemorySecretStore *store) const
    {
        auto run = std::make_unique<M>(dataDir(), nullptr, store);
        run->setSettingsScopeID(QStringLiteral("U-ALICE"));
        return run;
    }

    QTemporaryDir dir;
    MemorySecretStore *secrets = nullptr;
    std::unique_ptr<M> manager;
};

} // namespace relaytest
