#include "VELKCloud.h"

#include "VELKLinkClientTcp.h"
#include "VELKLinkClientUdp.h"
#include "VELKLinkDataStruct.h"
#include "VELKLinkDataTransmissionManager.h"
#include "VELKLinkGlobal.h"
#include "VELKLinkMessage.h"
#include "VELKLinkMessageBase.h"
#include "VELKLinkMessageManager.h"
#include "VELKLinkModelGlobal.h"
#include "VELKLinkRelay.h"
#include "VELKLinkTeam.h"
#include "VELKLinkTeamsManager.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkTerminalsManager.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"
#include "VELKLinkVideoDataProvider.h"

#include <functional>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QQmlEngine>

namespace {

// A "VELK.Link" singleton whose object the user model holds; the facade and
// the user model are made on first use.
template<typename T, typename Getter>
void registerUserSingleton(const char *name, Getter getter)
{
    qmlRegisterSingletonType<T>("VELK.Link", 1, 0, name, [getter](QQmlEngine *, QJSEngine *) -> QObject * {
        QObject *object = getter(VELKCloud::instance()->velkLinkUserInstance());
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
        return object;
    });
}
Q_LOGGING_CATEGORY(lcCloud, "Link.Cloud")

// The facade's relay: the links as the model layer sees them.
VELKLinkRelay *facadeRelay = nullptr;

// The layers below cannot name the facade; they reach its objects through
// these providers. Asking for either makes the facade first, as instance() does.
void installLayerProviders()
{
    VELKLinkRelay::setProvider([] {
        VELKCloud::instance();
        return facadeRelay;
    });
    VELKLinkModelGlobal::setUserProvider([] { return VELKCloud::instance()->velkLinkUserInstance(); });
}
Q_CONSTRUCTOR_FUNCTION(installLayerProviders)

} // namespace

VELKCloud::Config VELKCloud::_config;
VELKCloud *VELKCloud::_this = nullptr;

// _config is the program's record, read back by globalConfig() in the GUI
// thread; the link threads read the link layer's guarded copy.
void VELKCloud::setGlobalConfig(VELKCloud::Config config)
{
    VELKLinkGlobal::setServerConfig(config);
    _config = std::move(config);
}

VELKCloud::Config VELKCloud::globalConfig()
{
    return _config;
}

void VELKCloud::setLinkTimings(const VELKCloud::LinkTimings &timings)
{
    VELKLinkGlobal::setLinkTimings(timings);
}

VELKCloud::LinkTimings VELKCloud::linkTimings()
{
    VELKCloud::LinkTimings timings;
    static_cast<VELKLinkTimings &>(timings) = VELKLinkGlobal::linkTimings();
    return timings;
}

VELKCloud *VELKCloud::instance()
{
    if (!_this) {
        new VELKCloud();
    }
    return _this;
}

VELKCloud::VELKCloud(QObject *parent) : QObject(parent)
{
    _this = this;
    tcpState = 0;

    tcpClient = new VELKLinkClientTcp();
    udpClient = new VELKLinkClientUdp();

    connect(udpClient, &VELKLinkClientUdp::updateExtokenRequest, tcpClient,
            &VELKLinkClientTcp::updateExtoken);
    connect(udpClient, &VELKLinkClientUdp::loginSuccessfully, this, &VELKCloud::udpLoginSuccessfully);
    connect(tcpClient, &VELKLinkClientTcp::udpClientLogin, udpClient, &VELKLinkClientUdp::login);
    connect(tcpClient, &VELKLinkClientTcp::connectivityStateChanged, this,
            &VELKCloud::setTcpConnectivityState);
    connect(tcpClient, &VELKLinkClientTcp::exTokenChanged, udpClient, &VELKLinkClientUdp::updateExtoken);
    // A sign-out written, or a sign-in elsewhere received, on the TCP link
    // ends the UDP session too.
    connect(tcpClient, &VELKLinkClientTcp::messageWritten, udpClient, &VELKLinkClientUdp::followTcpSession);
    connect(tcpClient, &VELKLinkClientTcp::messageReceived, udpClient, &VELKLinkClientUdp::followTcpSession);

    tcpClient->start(QThread::InheritPriority);
    udpClient->start(QThread::InheritPriority);

    connect(tcpClient, &VELKLinkClientTcp::messageReceived, this, &VELKCloud::tcpMessageReceived);
    // Camera video (UDP 0x80C1, dozens to hundreds of datagrams a second per
    // channel) stays off the GUI thread: the video data provider takes it in
    // its own thread straight from the UDP link, and nothing in the GUI thread
    // reads it. Every other frame is handed on, queued, in arrival order.
    connect(
        udpClient, &VELKLinkClientUdp::messageReceived, udpClient,
        [this](const QByteArray &msg) {
            if (VELKLinkMessageBase::messageIdOf(msg) == VELKLinkVideoDataProvider::VideoMessageId) {
                return;
            }
            QMetaObject::invokeMethod(
                this, [this, msg] { emit udpMessageReceived(msg); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    connect(this, &VELKCloud::sendTcpMessage, tcpClient, &VELKLinkClientTcp::sendMessage);
    connect(this, &VELKCloud::sendUdpMessage, udpClient, &VELKLinkClientUdp::sendMessage);
    connect(tcpClient, &VELKLinkClientTcp::keyExchangedSuccessfully, this,
            &VELKCloud::keyExchangedSuccessfully);
    // Only the TCP link's verdict means the server is offline.
    connect(tcpClient, &VELKLinkClient::serverIsOffline, this, &VELKCloud::serverOffline);
    connect(this, &VELKCloud::sendShutdownSignal, tcpClient, &VELKLinkClientTcp::shutdown);
    connect(this, &VELKCloud::sendShutdownSignal, udpClient, &VELKLinkClientUdp::shutdown);

    facadeRelay = new VELKLinkRelay(udpClient, this);
    connect(this, &VELKCloud::tcpMessageReceived, facadeRelay, &VELKLinkRelay::tcpMessageReceived);
    connect(this, &VELKCloud::udpMessageReceived, facadeRelay, &VELKLinkRelay::udpMessageReceived);
    connect(facadeRelay, &VELKLinkRelay::sendTcpMessage, this, &VELKCloud::sendTcpMsg);
    connect(facadeRelay, &VELKLinkRelay::sendUdpMessage, this, &VELKCloud::sendUdpMsg);

    // The facade is never destroyed; its link threads end in order when the
    // application object goes away, instead of running on past it.
    qAddPostRoutine(&VELKCloud::endLinkThreads);
}

VELKCloud::~VELKCloud() = default;

void VELKCloud::endLinkThreads()
{
    if (_this) {
        _this->tcpClient->endThread();
        _this->udpClient->endThread();
    }
}

VELKLinkUser *VELKCloud::velkLinkUserInstance()
{
    if (!user) {
        user = new VELKLinkUser(this);
    }
    return user;
}

void VELKCloud::sendTcpMsg(QByteArray frame)
{
    emit sendTcpMessage(frame);
}

void VELKCloud::sendUdpMsg(QByteArray frame)
{
    emit sendUdpMessage(frame);
}

void VELKCloud::shutdown()
{
    emit sendShutdownSignal();
}

void VELKCloud::setTcpConnectivityState(int tcpConnectivityState)
{
    if (tcpConnectivityState == tcpState) {
        return;
    }
    tcpState = tcpConnectivityState;
    emit tcpConnectivityStateChanged(tcpConnectivityState);
}

void VELKCloud::keyExchangedSuccessfully()
{
    emit tcpLinkStateChanged(true);
}

void VELKCloud::serverOffline()
{
    emit tcpLinkStateChanged(false);
}

void VELKCloud::setLanguage(QLocale locale)
{
    QCoreApplication::removeTranslator(&translator);
    if (translator.load(locale, QStringLiteral("velk_cloud_"), QString(), QStringLiteral(":/i18n"),
                        QStringLiteral(".qm"))) {
        QCoreApplication::installTranslator(&translator);
    } else {
        qCWarning(lcCloud).noquote() << "Failed to loading velk cloud localization for " + locale.name();
    }
}

void VELKCloud::registerCustomQmlType()
{
    const QString reason = QStringLiteral("Can not be instanced!");
    qmlRegisterUncreatableType<VELKLinkDataStruct>("VELK.Controls", 1, 0, "VELKLinkDataStruct", reason);
    qmlRegisterUncreatableType<VELKLinkTerminal>("VELK.Controls", 1, 0, "VELKLinkDevice", reason);
    qmlRegisterUncreatableType<VELKLinkTeam>("VELK.Controls", 1, 0, "VELKLinkTeam", reason);
    qmlRegisterUncreatableType<VELKLinkTeamMember>("VELK.Controls", 1, 0, "VELKLinkTeamMember", reason);
    qmlRegisterUncreatableType<VELKLinkMessage>("VELK.Controls", 1, 0, "VELKLinkMessage", reason);
    qmlRegisterType<VELKLinkEditionControl>("VELK.Controls", 1, 0, "VELKLinkEditionControl");

    // Singletons of "VELK.Link": the user model's own objects, kept by the
    // library (the engine never deletes them).
    registerUserSingleton<VELKLinkUser>("VELKLinkUser", [](VELKLinkUser *user) { return user; });
    registerUserSingleton<VELKLinkUserManager>("VELKLinkUserManager",
                                               std::mem_fn(&VELKLinkUser::velkLinkUserManagerInstance));
    registerUserSingleton<VELKLinkDataTransmissionManager>(
        "VELKLinkDataTransmissionManager", std::mem_fn(&VELKLinkUser::velkLinkDataTransmissionManagerInstance));
    registerUserSingleton<VELKLinkTerminalsManager>("VELKLinkDevicesManager",
                                                    std::mem_fn(&VELKLinkUser::velkLinkDevicesManagerInstance));
    registerUserSingleton<VELKLinkTeamsManager>("VELKLinkTeamsManager",
                                                std::mem_fn(&VELKLinkUser::velkLinkTeamsManagerInstance));
    registerUserSingleton<VELKLinkMessageManager>("VELKLinkMessageManager",
                                                  std::mem_fn(&VELKLinkUser::velkLinkMessageManagerInstance));
}
