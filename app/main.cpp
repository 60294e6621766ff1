// Start-up of KestrowTransmission. Until the application shell exists the
// program configures the cloud library, brings up its links, logs the TCP
// link's states and the UDP sign-in, signs in through the user model when an
// account is given (the password comes from KESTROW_PASSWORD or is read from
// standard input, never from the command line, where other users could see
// it), lists the account's terminals, and runs until interrupted.
#include "VELKCloud.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here: the event loop picks the byte up.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

void quitOnSignals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        return;
    }
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[1], &byte, 1);
        notifier->setEnabled(false);
        qInfo() << "Interrupted: closing the cloud links";
        VELKCloud::instance()->shutdown();
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

const char *stateName(int state)
{
    static const char *const names[] = {"Idle",      "Connecting",       "Ready",
                                        "Exchanged", "TransientFailure", "Shutdown"};
    return state >= 0 && state < 6 ? names[state] : "unknown";
}

// The account's password: KESTROW_PASSWORD, or one line of standard input
// (without echo on a terminal).
QString readPassword()
{
    const QByteArray fromEnvironment = qgetenv("KESTROW_PASSWORD");
    if (!fromEnvironment.isEmpty()) {
        return QString::fromUtf8(fromEnvironment);
    }
    QTextStream err(stderr);
    termios saved = {};
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        err << "Password: " << Qt::flush;
    }
    const QString password = QTextStream(stdin).readLine();
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        err << Qt::endl;
    }
    return password;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("KestrowTransmission"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Kestrow Transmission"));
    parser.addHelpOption();
    const QCommandLineOption hostOption(QStringLiteral("cloud-host"), QStringLiteral("Cloud service host."),
                                        QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("cloud-port"),
                                        QStringLiteral("Cloud service port (TCP and UDP)."),
                                        QStringLiteral("port"), QStringLiteral("4341"));
    const QCommandLineOption keyOption(QStringLiteral("app-key"),
                                       QStringLiteral("Application key of this client."),
                                       QStringLiteral("key"), QStringLiteral("QZ7TX2LW5NB0R8YH3MVE"));
    const QCommandLineOption accountOption(
        QStringLiteral("account"), QStringLiteral("Sign in with this phone number or e-mail address."),
        QStringLiteral("account"));
    parser.addOptions({hostOption, portOption, keyOption, accountOption});
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535) {
        qCritical().noquote() << "--cloud-port must be 1..65535, not" << parser.value(portOption);
        return 2;
    }

    VELKCloud::Config config;
    config.appKey = parser.value(keyOption);
    config.tcpHost = parser.value(hostOption);
    config.tcpPort = quint16(port);
    config.udpHost = config.tcpHost;
    config.udpPort = quint16(port);
    VELKCloud::setGlobalConfig(config);

    quitOnSignals(app);
    VELKCloud *cloud = VELKCloud::instance();
    qInfo().noquote() << "Cloud service" << QStringLiteral("%1:%2").arg(config.tcpHost).arg(port);

    QObject::connect(cloud, &VELKCloud::tcpConnectivityStateChanged, &app,
                     [](int state) { qInfo() << "TCP link:" << stateName(state); });
    QObject::connect(cloud, &VELKCloud::udpLoginSuccessfully, &app, [] { qInfo() << "UDP link: signed in"; });
    QObject::connect(cloud, &VELKCloud::tcpLinkStateChanged, &app, [](bool ready) {
        if (!ready) {
            qWarning() << "TCP link: the server does not answer heartbeats";
        }
    });

    const QString account = parser.value(accountOption);
    if (!account.isEmpty()) {
        const QString password = readPassword();
        VELKLinkUser *user = cloud->velkLinkUserInstance();
        VELKLinkUserManager *userManager = user->velkLinkUserManagerInstance();
        // Sign in after the first key exchange; after a reconnection the
        // library signs in again with its token by itself.
        auto asked = std::make_shared<bool>(false);
        QObject::connect(cloud, &VELKCloud::tcpLinkStateChanged, &app,
                         [userManager, account, password, asked](bool ready) {
                             if (!ready || *asked) {
                                 return;
                             }
                             *asked = true;
                             qInfo().noquote() << "Signing in as" << account;
                             userManager->login(account, password, 1, 0);
                         });
        QObject::connect(userManager, &VELKLinkUserManager::loginResultChanged, &app,
                         [asked](bool success, const QString &info) {
                             qInfo().noquote() << "Sign-in:" << info;
                             *asked = success;
                         });
        QObject::connect(user, &VELKLinkUser::devicesChanged, &app, [user] {
            const QVariantList devices = user->devices();
            qInfo() << "Terminals:" << devices.size();
            for (const QVariant &entry : devices) {
                if (const auto *terminal = entry.value<VELKLinkTerminal *>()) {
                    qInfo().noquote() << " " << terminal->cid() << terminal->remark()
                                      << (terminal->onlineStatus() ? "online" : "offline");
                }
            }
        });
    }

    return app.exec();
}
