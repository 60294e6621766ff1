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
#include "VELKLinkMavlinkDataProvider.h"
#include "VELKLinkVideoDataProvider.h"

#include <functional>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMutex>
#include <QQmlEngine>
#include <QTimer>
#include <QVector>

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

// UDP frames on their way from the UDP link's thread to the facade's (the
// GUI thread). A device's MAVLink comes at up to thousands of frames a
// second, one datagram each: handed on one by one, each would wake the GUI
// thread, and the wake-ups, not the frames, would cost the time. A frame
// after a quiet spell is handed on at once; frames that follow within
// DeliveryWindowMs wait for the window's end and go together, so a steady
// stream wakes the GUI thread once per window. Order is kept.
class VELKCloudUdpInbox : public QObject
{
public:
    static constexpr int DeliveryWindowMs = 1;

    explicit VELKCloudUdpInbox(VELKCloud *cloud) : QObject(cloud), m_cloud(cloud)
    {
        m_window.setSingleShot(true);
        m_window.setTimerType(Qt::PreciseTimer);
        m_window.setInterval(DeliveryWindowMs);
        connect(&m_window, &QTimer::timeout, this, &VELKCloudUdpInbox::deliver);
    }

    // The UDP link's thread.
    void receive(const QByteArray &frame)
    {
        QMutexLocker lock(&m_mutex);
        m_frames.append(frame);
        if (!std::exchange(m_due, true)) {
            QMetaObject::invokeMethod(this, &VELKCloudUdpInbox::deliver, Qt::QueuedConnection);
        }
    }

private:
    void deliver()
    {
        if (m_delivering) {
            // A receiver runs an event loop: the frames it has not had yet go
            // first, later ones at the next window.
            m_window.start();
            return;
        }
        QVector<QByteArray> frames;
        {
            QMutexLocker lock(&m_mutex);
            frames.swap(m_frames);
            // Until the window ends, frames that come post nothing.
            m_due = !frames.isEmpty();
        }
        if (frames.isEmpty()) {
            return;
        }
        m_window.start();
        m_delivering = true;
        for (const QByteArray &frame : qAsConst(frames)) {
            emit m_cloud->udpMessageReceived(frame);
        }
        m_delivering = false;
    }

    VELKCloud *const m_cloud;
    QTimer m_window;
    QMutex m_mutex;
    QVector<QByteArray> m_frames;
    bool m_due = false; // a delivery is posted, or the window runs
    bool m_delivering = false;
};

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
    // reads it. So does the devices' MAVLink while a consumer has taken it in
    // the UDP link's thread (VELKLinkMavlinkDataProvider). Every other frame
    // is handed on, queued, in arrival order.
    auto *inbox = new VELKCloudUdpInbox(this);
    connect(
        udpClient, &VELKLinkClientUdp::messageReceived, udpClient,
        [inbox](const QByteArray &msg) {
            const quint16 id = VELKLinkMessageBase::messageIdOf(msg);
            if (id == VELKLinkVideoDataProvider::VideoMessageId
                || (id == VELKLinkMavlinkDataProvider::MavlinkMessageId && VELKLinkMavlinkDataProvider::isTaken())) {
                return;
            }
            inbox->receive(msg);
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
