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
//   service.lock();   // the login keyring locked, as after a start without
//                     // its password: reads find nothing (no prompt can be
//                     // shown), writes are refused
//   service.unlock(); // with its password, as a person would
//   service.restart(SecretService::Keyring::Locked);  // the daemon killed, another
//                                    // started over the same keyrings (locked:
//                                    // without the password)
//   service.replace(SecretService::Keyring::Unlocked); // another takes over from
//                                    // the running one (--replace)
//
//   SecretService bare;
//   START_SECRET_SERVICE(bare, SecretService::Keyring::Absent); // a bus only
#include "process_signal.h"
#include "stretched_wait.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>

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
    if (!kestrow_test::waitForFinished(run, 10000) || run.exitCode() != 0) {
        return {};
    }
    return QByteArray::fromBase64(run.readAllStandardOutput().trimmed());
}

// A secret as the Secret Service carries it: (oayays).
struct SecretServiceSecret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};
Q_DECLARE_METATYPE(SecretServiceSecret)

inline QDBusArgument &operator<<(QDBusArgument &out, const SecretServiceSecret &secret)
{
    out.beginStructure();
    out << secret.session << secret.parameters << secret.value << secret.contentType;
    out.endStructure();
    return out;
}

inline const QDBusArgument &operator>>(const QDBusArgument &in, SecretServiceSecret &secret)
{
    in.beginStructure();
    in >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    in.endStructure();
    return in;
}

class SecretService
{
public:
    SecretService() = default;
    SecretService(const SecretService &) = delete;
    SecretService &operator=(const SecretService &) = delete;
    ~SecretService()
    {
        QDBusConnection::disconnectFromBus(
            QStringLiteral("kestrow-test-secret-service-%1").arg(quintptr(this)));
        // A stopped keyring would never see the end it is asked for.
        signalProcess(*m_keyring, SIGCONT);
        for (QProcess *p : {m_keyring.get(), &m_bus}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!kestrow_test::waitForFinished(*p, 5000)) {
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
        None,
        // For restart() and replace(): a daemon started without the
        // password over keyrings an earlier one made, which stay locked.
        Locked,
        // No keyring daemon: a session bus on which no Secret Service runs,
        // nor can be started (the bus knows of no service to start), as
        // in a session without a desktop.
        Absent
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
        QStringList busArguments{QStringLiteral("--nofork"), QStringLiteral("--print-address=1")};
        if (keyring == Keyring::Absent) {
            // A session bus's configuration without its service folders.
            if (!m_keyrings.isValid()) {
                return QStringLiteral("no folder for the bus's configuration: ") + m_keyrings.errorString();
            }
            const QString config = m_keyrings.filePath(QStringLiteral("session.conf"));
            QFile file(config);
            if (!file.open(QIODevice::WriteOnly) ||
                file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:tmpdir=/tmp</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n") < 0) {
                return QStringLiteral("the bus's configuration cannot be written: ") + file.errorString();
            }
            file.close();
            busArguments << QStringLiteral("--config-file=") + config;
        } else {
            busArguments << QStringLiteral("--session");
        }
        m_bus.start(QStringLiteral("dbus-daemon"), busArguments);
        if (!m_bus.waitForStarted(10000) ||
            !kestrow_test::waitFor(
                [&] { return m_bus.canReadLine() || m_bus.state() == QProcess::NotRunning; }, 10000) ||
            !m_bus.canReadLine()) {
            return QStringLiteral("dbus-daemon did not start: ") +
                   QString::fromLocal8Bit(m_bus.readAllStandardError());
        }
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(m_bus.readLine().trimmed()));
        if (keyring == Keyring::Absent) {
            return {};
        }
        // Keyrings of its own: none that an earlier service of the test
        // left (a locked one would be asked for).
        if (!m_keyrings.isValid()) {
            return QStringLiteral("no folder for the keyrings: ") + m_keyrings.errorString();
        }
        return startDaemon(keyring, false);
    }

    // The keyring daemon ends (SIGTERM, as a session's end or a kill does)
    // and another starts over the same keyrings, unlocked (with the
    // password) or Locked: empty once the new one owns the Secret Service
    // name, else why not.
    QString restart(Keyring keyring)
    {
        signalProcess(*m_keyring, SIGCONT);
        m_keyring->terminate();
        if (m_keyring->state() != QProcess::NotRunning && !m_keyring->waitForFinished(10000)) {
            return QStringLiteral("the keyring daemon did not end");
        }
        return startDaemon(keyring, false);
    }

    // Another daemon takes over from the running one over the same keyrings
    // (gnome-keyring-daemon --replace), unlocked or Locked: empty once the
    // new one owns the Secret Service name and the old one has ended.
    QString replace(Keyring keyring)
    {
        std::unique_ptr<QProcess> old = std::move(m_keyring);
        const QString failed = startDaemon(keyring, true);
        if (old->state() != QProcess::NotRunning && !old->waitForFinished(10000)) {
            return QStringLiteral("the replaced keyring daemon did not end");
        }
        return failed;
    }

    bool missing() const { return m_missing; }
    // The environment of a process that is to use this service.
    QProcessEnvironment env() const { return m_env; }

    bool stop() { return signalProcess(*m_keyring, SIGSTOP); }
    bool resume() { return signalProcess(*m_keyring, SIGCONT); }

    // Empty on success, else the Secret Service's error.
    QString lock()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(LoginCollection)});
        const QDBusMessage reply = bus().call(call, QDBus::Block, 10000);
        return reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QString();
    }

    // Unlocks the login keyring with its password, without a prompt (GNOME
    // keyring's own interface for that): empty on success, else the error.
    QString unlock()
    {
        qDBusRegisterMetaType<SecretServiceSecret>();
        QDBusMessage open = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"));
        open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
        const QDBusMessage session = bus().call(open, QDBus::Block, 10000);
        if (session.type() == QDBusMessage::ErrorMessage || session.arguments().size() != 2) {
            return QStringLiteral("no session: ") + session.errorMessage();
        }
        SecretServiceSecret secret;
        secret.session = session.arguments().at(1).value<QDBusObjectPath>();
        secret.value = Password;
        secret.contentType = QStringLiteral("text/plain");
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
            QStringLiteral("UnlockWithMasterPassword"));
        call << QVariant::fromValue(QDBusObjectPath(LoginCollection)) << QVariant::fromValue(secret);
        const QDBusMessage reply = bus().call(call, QDBus::Block, 10000);
        return reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QString();
    }

    // What the keyring holds under service and key (secretLookup()).
    QByteArray lookup(const QString &service, const QString &key) const
    {
        return secretLookup(service, key, m_env);
    }

    // Files data under service and key as QtKeychain does (base64, with its
    // attributes), as a run of the program that signed in would have.
    bool store(const QString &service, const QString &key, const QByteArray &data) const
    {
        QProcess run;
        run.setProcessEnvironment(m_env);
        run.start(QStringLiteral("secret-tool"),
                  {QStringLiteral("store"), QStringLiteral("--label=") + service, QStringLiteral("server"),
                   service, QStringLiteral("user"), key, QStringLiteral("type"), QStringLiteral("base64")});
        run.write(data.toBase64());
        run.closeWriteChannel();
        return kestrow_test::waitForFinished(run, 10000) && run.exitStatus() == QProcess::NormalExit &&
               run.exitCode() == 0;
    }

private:
    static constexpr const char *Password = "kestrow-test-keyring";
    static constexpr const char *LoginCollection = "/org/freedesktop/secrets/collection/login";

    QString startDaemon(Keyring keyring, bool replacing)
    {
        const QString before = nameOwner();
        m_keyring = std::make_unique<QProcess>();
        QProcessEnvironment keyringEnv = m_env;
        keyringEnv.insert(QStringLiteral("XDG_DATA_HOME"), m_keyrings.path());
        keyringEnv.remove(QStringLiteral("DISPLAY"));
        keyringEnv.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_keyring->setProcessEnvironment(keyringEnv);
        QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
        if (keyring == Keyring::Unlocked) {
            arguments << QStringLiteral("--unlock");
        }
        if (replacing) {
            arguments << QStringLiteral("--replace");
        }
        m_keyring->start(QStringLiteral("gnome-keyring-daemon"), arguments);
        if (!m_keyring->waitForStarted(10000)) {
            return QStringLiteral("gnome-keyring-daemon did not start");
        }
        // The login keyring's password (a throw-away one, in a throw-away HOME).
        if (keyring == Keyring::Unlocked) {
            m_keyring->write(Password);
        }
        m_keyring->closeWriteChannel();
        // Ready once it owns the Secret Service name (a call before would
        // have the bus start another daemon, which could not unlock); the
        // name an earlier daemon held may not have gone yet.
        if (!kestrow_test::waitFor(
                [&] {
                    if (m_keyring->state() == QProcess::NotRunning) {
                        return false;
                    }
                    const QString owner = nameOwner();
                    return !owner.isEmpty() && owner != before;
                },
                15000)) {
            return QStringLiteral("the keyring daemon never owned org.freedesktop.secrets: ") +
                   QString::fromLocal8Bit(m_keyring->readAllStandardError());
        }
        return {};
    }

    // This process's own connection to the service's bus.
    QDBusConnection bus()
    {
        const QString name = QStringLiteral("kestrow-test-secret-service-%1").arg(quintptr(this));
        const QDBusConnection existing(name);
        return existing.isConnected() ? existing
                                      : QDBusConnection::connectToBus(
                                            m_env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")), name);
    }

    // The bus's name of the daemon that owns the Secret Service name, or
    // empty when none does.
    QString nameOwner() const
    {
        QProcess ask;
        ask.setProcessEnvironment(m_env);
        ask.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                   QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                   QStringLiteral("org.freedesktop.DBus.GetNameOwner"),
                   QStringLiteral("string:org.freedesktop.secrets")});
        if (!kestrow_test::waitForFinished(ask, 5000) || ask.exitCode() != 0) {
            return {};
        }
        // ... string ":1.4"
        const QByteArray reply = ask.readAllStandardOutput();
        const int from = reply.indexOf("string \"");
        const int to = from < 0 ? -1 : reply.indexOf('"', from + 8);
        return to < 0 ? QString() : QString::fromLatin1(reply.mid(from + 8, to - from - 8));
    }

    QTemporaryDir m_keyrings;
    QProcess m_bus;
    std::unique_ptr<QProcess> m_keyring = std::make_unique<QProcess>();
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
