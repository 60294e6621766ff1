#include "DesktopSecretStore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMap>
#include <QMetaObject>
#include <qt5keychain/keychain.h>

#include <dlfcn.h>

namespace {

// The Secret Service (freedesktop.org): what is locked, asked without
// unlocking anything (no prompt).
//
//   SearchItems(a{ss} attributes) -> (ao unlocked, ao locked)
//   the default collection's property Locked (b): where a new entry goes
//
// QtKeychain files an entry with the attributes "server" (the service name)
// and "user" (the key), beside a "type" that says how the value is encoded.
// A Secret Service that is not running is not started for the question (it
// would be, on a desktop whose store is KWallet).
const QString SecretService = QStringLiteral("org.freedesktop.secrets");
const QString SecretServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString SecretServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString DefaultCollectionPath = QStringLiteral("/org/freedesktop/secrets/aliases/default");

using Attributes = QMap<QString, QString>;

DesktopSecretStore::Result resultOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return DesktopSecretStore::Ok;
    case QKeychain::EntryNotFound:
        return DesktopSecretStore::NotFound;
    case QKeychain::AccessDenied:
        // What the Secret Service's "is locked" becomes on its way through
        // QtKeychain (a write into a locked collection).
        return DesktopSecretStore::Locked;
    case QKeychain::AccessDeniedByUser:
        return DesktopSecretStore::Refused;
    default:
        return DesktopSecretStore::Unavailable;
    }
}

// QtKeychain speaks to the Secret Service through libsecret, which it loads
// at run time. libsecret's password calls share one connection to the
// service per process, with the session opened there for carrying secrets,
// and keep it when the daemon behind the name ends (0.20, Debian 12): every
// later request of the run fails "The session does not exist", also once
// another daemon answers. libsecret's own call for dropping that
// connection has the next request open a new one, with whichever daemon
// answers then. Requests on their way keep the old one and end as they
// would have. Where QtKeychain has not loaded libsecret (another back-end,
// none installed), there is nothing to drop.
void dropSecretServiceConnection()
{
    void *libsecret = ::dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!libsecret) {
        return;
    }
    using Disconnect = void (*)();
    if (const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(libsecret, "secret_service_disconnect"))) {
        disconnect();
    }
    ::dlclose(libsecret);
}

} // namespace

DesktopSecretStore::DesktopSecretStore(const QString &service, QObject *parent)
    : QObject(parent), m_service(service)
{
    qRegisterMetaType<DesktopSecretStore::Result>();
    qDBusRegisterMetaType<Attributes>();
}

DesktopSecretStore::~DesktopSecretStore() = default;

void DesktopSecretStore::read(const QString &key)
{
    enqueue({Op::Read, key, {}});
}

void DesktopSecretStore::write(const QString &key, const QByteArray &data)
{
    enqueue({Op::Write, key, data});
}

void DesktopSecretStore::remove(const QString &key)
{
    enqueue({Op::Remove, key, {}});
}

void DesktopSecretStore::enqueue(Pending pending)
{
    m_queue.push_back(std::move(pending));
    if (!m_running) {
        runNext();
    }
}

void DesktopSecretStore::runNext()
{
    if (m_queue.empty()) {
        m_running = false;
        return;
    }
    m_running = true;
    watchService();
    const Pending &next = m_queue.front();
    QKeychain::Job *job = nullptr;
    switch (next.op) {
    case Op::Read:
        job = new QKeychain::ReadPasswordJob(m_service, this);
        break;
    case Op::Write: {
        auto *write = new QKeychain::WritePasswordJob(m_service, this);
        write->setBinaryData(next.data);
        job = write;
        break;
    }
    case Op::Remove:
        job = new QKeychain::DeletePasswordJob(m_service, this);
        break;
    }
    job->setKey(next.key);
    // Never QtKeychain's own file in the clear: where a secret goes when no
    // secret store answers is the caller's decision.
    job->setInsecureFallback(false);
    connect(job, &QKeychain::Job::finished, this, &DesktopSecretStore::jobFinished);
    job->start();
}

void DesktopSecretStore::jobFinished(QKeychain::Job *job)
{
    const Pending done = m_queue.front();
    const Result result = resultOf(job->error());
    if (result == Unavailable) {
        // Perhaps a session the daemon no longer knows (it was replaced
        // before its name's change reached us), or one it dropped.
        dropSecretServiceConnection();
    }
    const QString error = result == Ok || result == NotFound ? QString() : job->errorString();
    const QByteArray data = done.op == Op::Read && result == Ok
                                ? static_cast<QKeychain::ReadPasswordJob *>(job)->binaryData()
                                : QByteArray();
    // Nothing found, or removed: perhaps only because it is locked.
    const bool mayBeLocked = (done.op == Op::Read && result == NotFound) ||
                             (done.op == Op::Remove && (result == Ok || result == NotFound));
    if (!mayBeLocked) {
        finish(done, data, result, error);
        return;
    }
    askLocked(done.key, m_lockCheckTimeout, false, [this, done, result](Result lock) {
        if (lock == Locked) {
            finish(done, {}, Locked, QStringLiteral("the entry is locked"));
        } else {
            finish(done, {}, done.op == Op::Remove ? Ok : result, QString());
        }
    });
}

void DesktopSecretStore::finish(const Pending &done, const QByteArray &data, Result result,
                                const QString &error)
{
    m_queue.pop_front();
    switch (done.op) {
    case Op::Read:
        emit readFinished(done.key, data, result, error);
        break;
    case Op::Write:
        emit writeFinished(done.key, result, error);
        break;
    case Op::Remove:
        emit removeFinished(done.key, result, error);
        break;
    }
    runNext();
}

void DesktopSecretStore::checkLock(const QString &key, int timeoutMs)
{
    askLocked(key, timeoutMs, true, [this, key](Result result) { emit lockChecked(key, result); });
}

void DesktopSecretStore::watchService()
{
    if (m_watch) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    m_watch = new QDBusServiceWatcher(SecretService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watch, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                // Whatever session was opened, it was with the daemon that
                // left.
                dropSecretServiceConnection();
                if (!newOwner.isEmpty()) {
                    emit serviceAppeared();
                }
            });
}

void DesktopSecretStore::askLocked(const QString &key, int timeoutMs, bool orCollection,
                                   const std::function<void(Result)> &done)
{
    watchService();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Answered later, as a call on the bus would be.
        QMetaObject::invokeMethod(
            this, [done] { done(Unavailable); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage search = QDBusMessage::createMethodCall(
        SecretService, SecretServicePath, SecretServiceInterface, QStringLiteral("SearchItems"));
    search.setAutoStartService(false);
    search << QVariant::fromValue(
        Attributes{{QStringLiteral("server"), m_service}, {QStringLiteral("user"), key}});
    auto *searched = new QDBusPendingCallWatcher(bus.asyncCall(search, timeoutMs), this);
    connect(searched, &QDBusPendingCallWatcher::finished, this,
            [this, bus, timeoutMs, orCollection, done](QDBusPendingCallWatcher *answer) mutable {
                answer->deleteLater();
                const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = *answer;
                if (reply.isError()) {
                    done(Unavailable);
                    return;
                }
                if (!reply.argumentAt<1>().isEmpty() || !orCollection) {
                    done(reply.argumentAt<1>().isEmpty() ? Ok : Locked);
                    return;
                }
                // Nothing of the key locked: a new entry goes to the default
                // collection, which may be (none at all is no lock).
                QDBusMessage get = QDBusMessage::createMethodCall(
                    SecretService, DefaultCollectionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                    QStringLiteral("Get"));
                get.setAutoStartService(false);
                get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
                auto *got = new QDBusPendingCallWatcher(bus.asyncCall(get, timeoutMs), this);
                connect(got, &QDBusPendingCallWatcher::finished, this,
                        [done](QDBusPendingCallWatcher *locked) {
                            locked->deleteLater();
                            const QDBusPendingReply<QDBusVariant> property = *locked;
                            done(!property.isError() && property.value().variant().toBool() ? Locked : Ok);
                        });
            });
}
