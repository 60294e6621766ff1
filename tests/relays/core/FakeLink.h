/*
 * Stands in for a real link, so that tests can decide when it connects, fails or drops, and can
 * look afterwards at what it was asked to do. Once registerFakeLinkType() has run, the link type's
 * factories make configurations and links of these classes. A test sets the behaviour on the
 * configuration before the link is made, since the link reads it once in its constructor. Connect,
 * disconnect and write requests then run in the link's thread and leave counters and records
 * behind, guarded by a mutex or atomic because tests read them from other threads.
 */
#pragma once
// A link for tests of relays and links: it lives in a thread of the I/O
// pool (or where the test puts it), comes up after a set delay or fails,
// and can be made to report an error or go down on its own, from its own
// thread. Its configuration is FakeLinkConfiguration, registered as link
// type TypeRTMP by registerFakeLinkType() (tests run as their own programs).
#include "ConfigurationHook.h"
#include "EventLoopThreadPool.h"
#include "LinkConfiguration.h"
#include "LinkInterface.h"
#include "LinkTypes.h"

#include <QMutex>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <atomic>

class FakeLinkConfiguration : public LinkConfiguration
{
    Q_OBJECT
public:
    FakeLinkConfiguration() { setType(TypeRTMP); }
    // Only the endpoint and the secret are carried over. The hook and the behaviour settings below
    // start at their defaults in a copy, so set them on the very configuration the link is built
    // from.
    FakeLinkConfiguration(const FakeLinkConfiguration &other)
        : LinkConfiguration(other), endpoint(other.endpoint), secretValue(other.secretValue)
    {
    }

    bool load(QSettings *settings, QString group) override
    {
        settings->beginGroup(group);
        // The endpoint key decides success: without it the result is false, yet both fields have
        // still been overwritten with what the settings returned.
        const bool ok = settings->contains(QStringLiteral("endpoint"));
        endpoint = settings->value(QStringLiteral("endpoint")).toString();
        secretValue = settings->value(QStringLiteral("password")).toByteArray();
        settings->endGroup();
        return ok;
    }
    bool save(QSettings *settings, QString group) override
    {
        settings->beginGroup(group);
        settings->setValue(QStringLiteral("endpoint"), endpoint);
        settings->setValue(QStringLiteral("password"), secretValue);
        settings->endGroup();
        return true;
    }
    void copyFrom(LinkConfiguration *other) override
    {
        LinkConfiguration::copyFrom(other);
        // A configuration of another class hands over only its base part; endpoint and secret stay
        // as they were.
        if (auto *f = qobject_cast<FakeLinkConfiguration *>(other)) {
            endpoint = f->endpoint;
            secretValue = f->secretValue;
        }
    }
    void applyLinkSettings() override { reconnectLink(); }
    bool equal(LinkConfiguration *other) override
    {
        auto *f = qobject_cast<FakeLinkConfiguration *>(other);
        // The secret does not count: two configurations that differ only in password are equal.
        // Null or another class is never equal.
        return f && f->endpoint == endpoint;
    }
    QString settingsError() const override
    {
        return endpoint == QLatin1String("bad") ? QStringLiteral("bad endpoint") : QString();
    }
    QStringList secretNames() const override { return {QStringLiteral("password")}; }
    QByteArray secret(const QString &name) const override
    {
        return name == QLatin1String("password") ? secretValue : QByteArray();
    }
    void setSecret(const QString &name, const QByteArray &value) override
    {
        if (name == QLatin1String("password")) {
            secretValue = value;
        }
    }

    ConfigurationHook *hook() override { return videoHook; }

    QString endpoint;
    QByteArray secretValue;
    ConfigurationHook *videoHook = nullptr;

    // How the next links of this configuration behave (set before start).
    int connectDelayMs = 0;
    // Failure is tested first, so it is reported at once even with a delay of 500 or with stubborn
    // set.
    bool failConnect = false;
    // The connect blocks the link's thread for the delay (as a blocking
    // client library does): a request to go down waits behind it, and the
    // link comes up all the same before it goes down.
    bool stubborn = false;
};

class FakeLink : public LinkInterface
{
    Q_OBJECT
public:
    explicit FakeLink(SharedLinkConfigurationPointer configuration, bool inPool = true)
        : LinkInterface(configuration)
    {
        auto *c = qobject_cast<FakeLinkConfiguration *>(configuration.data());
        if (c) {
            m_delay = c->connectDelayMs;
            m_fail = c->failConnect;
            m_stubborn = c->stubborn;
        }
        ++s_alive;
        // The destructor does not reset this pointer, so use it only while the newest link is
        // known to be alive.
        s_last.store(this);
        if (inPool) {
            EventLoopThreadPool::instance()->moveObjectToThread(this);
        }
    }
    ~FakeLink() override
    {
        ++s_deleted;
        --s_alive;
        // Each deletion overwrites the result of the one before.
        s_deletedInThread.store(QThread::currentThread() == thread());
    }

    QList<QByteArray> written() const
    {
        QMutexLocker l(&m_mutex);
        return m_written;
    }
    QList<QThread *> writeThreads() const
    {
        QMutexLocker l(&m_mutex);
        return m_writeThreads;
    }
    int connectCalls() const { return m_connectCalls.load(); }
    int disconnectCalls() const { return m_disconnectCalls.load(); }

    // From any thread: runs in the link's thread.
    void goDownOnItsOwn()
    {
        // Called from another thread, this only queues the work, so wait for the signals rather
        // than checking straight after the call. A connect still waiting on its timer is not
        // cancelled by it.
        QMetaObject::invokeMethod(this, [this] {
            if (setConnectedFlag(false)) {
                emit isConnectedChanged(false);
                emit disconnected();
            }
        });
    }
    void reportError(const QString &text)
    {
        QMetaObject::invokeMethod(this,
                                  [this, text] { emit errorOccurred(QAbstractSocket::NetworkError, text); });
    }
    void reportTransmission(bool on)
    {
        QMetaObject::invokeMethod(this, [this, on] { emit transmissionChanged(on); });
    }
    void receive(const QByteArray &bytes)
    {
        QMetaObject::invokeMethod(this, [this, bytes] { emit byteReceived(bytes); });
    }

    static inline std::atomic<int> s_alive{0};
    static inline std::atomic<int> s_deleted{0};
    static inline std::atomic<bool> s_deletedInThread{true};
    static inline std::atomic<FakeLink *> s_last{nullptr};
    static inline std::atomic<int> s_connectedEver{0};

public slots:
    void _connect() override
    {
        ++m_connectCalls;
        // A repeated request is counted above but starts no second timer.
        if (isConnected() || m_pending) {
            return;
        }
        if (m_fail) {
            emit errorOccurred(QAbstractSocket::ConnectionRefusedError, QStringLiteral("refused"));
            return;
        }
        // With no delay the link is up, and its signals emitted, before this call returns.
        if (m_delay <= 0) {
            up();
            return;
        }
        if (m_stubborn) {
            QThread::msleep(ulong(m_delay));
            up();
            return;
        }
        m_pending = new QTimer(this);
        m_pending->setSingleShot(true);
        connect(m_pending, &QTimer::timeout, this, [this] {
            // The timer is still emitting here, so it is deleted later, not now. The pointer is
            // cleared before up() because a slot answering connected() with _disconnect() would
            // otherwise delete the emitting timer.
            m_pending->deleteLater();
            m_pending = nullptr;
            up();
        });
        m_pending->start(m_delay);
    }
    void _disconnect() override
    {
        ++m_disconnectCalls;
        // A connect still in progress is abandoned.
        delete m_pending;
        // Deleting the timer cancels its timeout; a pointer left set would make the next
        // _connect() return early.
        m_pending = nullptr;
        if (setConnectedFlag(false)) {
            emit isConnectedChanged(false);
            emit disconnected();
        }
    }
    void _writeBytes(QByteArray data) override
    {
        QMutexLocker l(&m_mutex);
        m_written.append(data);
        m_writeThreads.append(QThread::currentThread());
    }

private:
    void up()
    {
        ++s_connectedEver;
        // Set before the signals, so that directly called slots already find the link connected.
        setConnectedFlag(true);
        emit isConnectedChanged(true);
        emit connected();
    }

    int m_delay = 0;
    bool m_fail = false;
    bool m_stubborn = false;
    QTimer *m_pending = nullptr;
    mutable QMutex m_mutex;
    QList<QByteArray> m_written;
    QList<QThread *> m_writeThreads;
    std::atomic<int> m_connectCalls{0};
    std::atomic<int> m_disconnectCalls{0};
};

inline void registerFakeLinkType()
{
    LinkTypes::registerType(
        LinkConfiguration::TypeRTMP,
        {
            [](int) -> LinkConfiguration * { return new FakeLinkConfiguration; },
            [](const LinkConfiguration &other) -> LinkConfiguration * {
                // The cast is unchecked: it relies on every configuration of this type coming from
                // the factory above.
                return new FakeLinkConfiguration(static_cast<const FakeLinkConfiguration &>(other));
            },
            [](const SharedLinkConfigurationPointer &c) -> LinkInterface * { return new FakeLink(c); },
        });
}
