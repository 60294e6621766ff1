// Start-up of KestrowTransmission. Until the application shell exists the
// program configures the cloud library, brings up its links, logs the TCP
// link's states and the UDP sign-in, signs in when an account is given, and
// runs until interrupted (SIGINT or SIGTERM).
#include "VELKCloud.h"
#include "VELKLinkMessageBase.h"
#include "VELKLinkSessionMessages.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <csignal>
#include <memory>
#include <sys/socket.h>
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
    const QCommandLineOption passwordOption(
        QStringLiteral("password"), QStringLiteral("Password of the account."), QStringLiteral("password"));
    parser.addOptions({hostOption, portOption, keyOption, accountOption, passwordOption});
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
    const QString password = parser.value(passwordOption);
    if (!account.isEmpty()) {
        // Sign in after each key exchange until one sign-in succeeded; the
        // library itself signs in again with its token after a reconnection.
        auto signedIn = std::make_shared<bool>(false);
        QObject::connect(cloud, &VELKCloud::tcpLinkStateChanged, &app,
                         [cloud, account, password, signedIn](bool ready) {
                             if (!ready || *signedIn) {
                                 return;
                             }
                             VELKLinkTcpMessage0x0092 request;
                             request.loginType = 1;
                             request.account = account;
                             request.password = password;
                             cloud->sendTcpMsg(request.toBigEndianArray());
                             qInfo().noquote() << "Signing in as" << account;
                         });
        QObject::connect(cloud, &VELKCloud::tcpMessageReceived, &app, [signedIn](const QByteArray &frame) {
            const VELKLinkMessageBase plain(frame);
            if (!plain.isValid() || plain.messageId != 0x8092) {
                return;
            }
            const VELKLinkTcpMessage0x8092 reply(frame);
            if (!reply.isValid()) {
                return;
            }
            const int result = reply.outputParameters().result;
            *signedIn = (result & 0x80) != 0;
            qInfo() << "Sign-in" << (*signedIn ? "succeeded" : "refused") << "with result" << result;
        });
    }

    return app.exec();
}
