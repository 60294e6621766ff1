#pragma once
// A session bus and a GNOME keyring daemon of a test's own (the Secret
// Service the program's secret stores speak to through QtKeychain), ended
// with it. A process picks its session bus once, at its first use: the test
// runs the code under test in a child process with env() as its
// environment (tests/support/child_run.h, or a QProcess of its own).
//
//   SecretService service;
//   START_SECRET_SERVICE(service);   // skips where not installed, else fails
//                                    // where it does not start
//   service.stop();   // the keyring hangs: it holds every request unanswered
//   service.resume(); // and answers them now
#include "process_signal.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

// The secret filed under service and key, as QtKeychain stores it (base64
// of the bytes, which this returns decoded), read the way a user would
// (secret-tool) over the session bus of env; null when there is none.
inline QByteArray secretLookup(const QString &service, const QString &key,
                               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess run;
    run.setProcessEnvironment(env);
    run.start(QStringLiteral("secret-tool"),
              {QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"), key});
    if (!run.waitForFinished(10000) || run.exitCode() != 0) {
        return {};
    }
    return QByteArray::fromBase64(run.readAllStandardOutput().trimmed());
}

class SecretService
{
public:
    SecretService() = default;
    SecretService(const SecretService &) = delete;
    SecretService &operator=(const SecretService &) = delete;
    ~SecretService()
    {
        // A stopped keyring would never see the end it is asked for.
        signalProcess(m_keyring, SIGCONT);
        for (QProcess *p : {&m_keyring, &m_bus}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished();
                }
            }
        }
    }

    enum class Keyring
    {
        // The login keyring, unlocked: reads and writes are answered.
        Unlocked,
        // None at all: reads are answered (nothing is found), every write
        // fails (the keyring would ask for a new keyring's password, and
        // no prompt can be shown).
        None
    };

    // Empty on success, else why the service could not be had; missing()
    // tells whether that was for want of a program (installed by
    // scripts/install-deps) rather than one that did not start.
    QString start(Keyring keyring = Keyring::Unlocked)
    {
        for (const char *tool : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool", "dbus-send"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                m_missing = true;
                return QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
            }
        }
        // No display for what the bus starts: a prompt fails at once rather
        // than wait for a person.
        QProcessEnvironment busEnv = QProcessEnvironment::systemEnvironment();
        busEnv.remove(QStringLiteral("DISPLAY"));
        busEnv.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_bus.setProcessEnvironment(busEnv);
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                    QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted(10000) ||
            !QTest::qWaitFor([&] { return m_bus.canReadLine() || m_bus.state() == QProcess::NotRunning; },
                             10000) ||
            !m_bus.canReadLine()) {
            return QStringLiteral("dbus-daemon did not start: ") +
                   QString::fromLocal8Bit(m_bus.readAllStandardError());
        }
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(m_bus.readLine().trimmed()));
        // Keyrings of its own: none that an earlier service of the test
        // left (a locked one would be asked for).
        if (!m_keyrings.isValid()) {
            return QStringLiteral("no folder for the keyrings: ") + m_keyrings.errorString();
        }
        QProcessEnvironment keyringEnv = m_env;
        keyringEnv.insert(QStringLiteral("XDG_DATA_HOME"), m_keyrings.path());
        keyringEnv.remove(QStringLiteral("DISPLAY"));
        keyringEnv.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_keyring.setProcessEnvironment(keyringEnv);
        QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
        if (keyring == Keyring::Unlocked) {
            arguments << QStringLiteral("--unlock");
        }
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"), arguments);
        if (!m_keyring.waitForStarted(10000)) {
            return QStringLiteral("gnome-keyring-daemon did not start");
        }
        // The login keyring's password (a throw-away one, in a throw-away HOME).
        if (keyring == Keyring::Unlocked) {
            m_keyring.write("kestrow-test-keyring");
        }
        m_keyring.closeWriteChannel();
        // Ready once it owns the Secret Service name (a call before would
        // have the bus start another daemon, which could not unlock).
        if (!QTest::qWaitFor([&] { return nameOwned(); }, 15000)) {
            return QStringLiteral("the keyring daemon never owned org.freedesktop.secrets: ") +
                   QString::fromLocal8Bit(m_keyring.readAllStandardError());
        }
        return {};
    }

    bool missing() const { return m_missing; }
    // The environment of a process that is to use this service.
    QProcessEnvironment env() const { return m_env; }

    bool stop() { return signalProcess(m_keyring, SIGSTOP); }
    bool resume() { return signalProcess(m_keyring, SIGCONT); }

    // What the keyring holds under service and key (secretLookup()).
    QByteArray lookup(const QString &service, const QString &key) const
    {
        return secretLookup(service, key, m_env);
    }

private:
    bool nameOwned()
    {
        if (m_keyring.state() == QProcess::NotRunning) {
            return false;
        }
        QProcess ask;
        ask.setProcessEnvironment(m_env);
        ask.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                   QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                   QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                   QStringLiteral("string:org.freedesktop.secrets")});
        return ask.waitForFinished(5000) && ask.readAllStandardOutput().contains("boolean true");
    }

    QTemporaryDir m_keyrings;
    QProcess m_bus;
    QProcess m_keyring;
    QProcessEnvironment m_env;
    bool m_missing = false;
};

// In a test's body: starts service with start()'s arguments; skips the test
// where a program it needs is not installed, fails it where the service
// did not start.
#define START_SECRET_SERVICE(service, ...)                                                                   \
    do {                                                                                                     \
        const QString startFailed_ = (service).start(__VA_ARGS__);                                           \
        if (!startFailed_.isEmpty()) {                                                                       \
            if ((service).missing()) {                                                                       \
                GTEST_SKIP() << "no secret store here: " << startFailed_.toStdString();                      \
            }                                                                                                \
            FAIL() << "the secret store did not start: " << startFailed_.toStdString();                      \
        }                                                                                                    \
    } while (0)
