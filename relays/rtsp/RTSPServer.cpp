#include "RTSPServer.h"

#include "BaseIOEventLoop.h"
#include "EventLoopThreadPool.h"
#include "RTSPServerConfiguration.h"
#include "RtspLogging.h"
#include "h265mediasource.h"
#include "rtspserver.h"
#include "transmissibleavframe.h"

#include <QMutex>

#include <utility>

Q_LOGGING_CATEGORY(lcRelaysRtsp, "Relays.Rtsp")

namespace {

QMutex timingsMutex;
RTSPServer::Timings currentTimings;

} // namespace

void RTSPServer::setTimings(const Timings &timings)
{
    QMutexLocker locker(&timingsMutex);
    currentTimings = timings;
}

RTSPServer::Timings RTSPServer::timings()
{
    QMutexLocker locker(&timingsMutex);
    return currentTimings;
}

RTSPServer::RTSPServer(SharedLinkConfigurationPointer configuration)
    : LinkInterface(configuration),
      m_configuration(qobject_cast<RTSPServerConfiguration *>(configuration.data()))
{
    moveToThread(BaseIOEventLoop::instance());
}

// A server still running is a child and goes with the link; it hands its
// clients' connections to their threads for deletion.
RTSPServer::~RTSPServer() = default;

void RTSPServer::reservedHook() {}

// Settings are read when the server starts; a running server keeps its own.
void RTSPServer::reconnect() {}

void RTSPServer::prepareFactories()
{
    if (!m_mediaSourceFactory) {
        // The clients' connections hold the factory, and with it the
        // generator, until they are gone in their own threads: the last
        // holder hands the generator back to this thread to be deleted.
        const auto placeDataSource = [](QObject *dataSource) {
            EventLoopThreadPool::instance()->moveObjectToThread(dataSource);
        };
        m_generator = std::shared_ptr<RTPH265MediaSourceGenerator>(
            new RTPH265MediaSourceGenerator(QByteArray(), Bandwidth, placeDataSource),
            [](RTPH265MediaSourceGenerator *generator) { generator->deleteLater(); });
        connect(this, &RTSPServer::__sendVideoData, m_generator.get(),
                &RTPH265MediaSourceGenerator::writePacket);
        m_mediaSourceFactory = std::make_shared<zdrtsp::RegistrableMediaSourceFactory>();
        // Under the empty name: the server's default source name, which
        // every DESCRIBE and SETUP asks for.
        m_mediaSourceFactory->registerGenerator(m_generator, false);
    }
    if (!m_transportFactory) {
        m_transportFactory = std::make_shared<zdrtsp::QtRTPTransportFactory>();
    }
}

void RTSPServer::_connect()
{
    if (m_server || !m_configuration) {
        return;
    }
    prepareFactories();
    const RTSPServerConfiguration::Listen listen = m_configuration->listen();
    const Timings t = timings();
    zdrtsp::RTSPServerOptions options;
    options.bindAddress = listen.address;
    options.setPort(listen.port);
    options.setMediaSourceFactory(m_mediaSourceFactory);
    options.setTransportFactory(m_transportFactory);
    options.setPath(listen.path);
    options.newSessionCallback = [](zdrtsp::IRTSPSession *session) {
        EventLoopThreadPool::instance()->moveObjectToThread(session);
    };
    options.aliveCheckInterval = t.aliveCheckInterval;
    options.sessionTimeout = t.sessionTimeout;

    auto *server = new zdrtsp::QtRTSPServer(this);
    server->configure(options);
    connect(server, &zdrtsp::IRTSPServer::started, this, &RTSPServer::onServerStart);
    connect(server, &zdrtsp::IRTSPServer::stopped, this, &RTSPServer::onServerClosed);
    connect(server, &zdrtsp::IRTSPServer::errorOccurred, this, &RTSPServer::onServerStartError);
    m_server = server;
    qCInfo(lcRelaysRtsp).noquote().nospace()
        << "RTSPServer: listen starting, address=" << listen.address.toString() << ", port=" << listen.port
        << ", path=" << listen.path;
    // In this thread: started() or errorOccurred() arrive before it returns.
    server->start();
}

void RTSPServer::_disconnect()
{
    if (m_server) {
        // Forgotten first: its stopped() ends the link (onServerClosed).
        std::exchange(m_server, nullptr)->stop();
    }
}

void RTSPServer::_writeBytes(QByteArray data)
{
    TransmissibleAVFrame frame;
    if (!m_server || !TransmissibleAVFrame::fromPacket(data, &frame)) {
        return;
    }
    emit __sendVideoData(QByteArray(frame.payload(), frame.payloadSize()), frame.timestamp(),
                         frame.isKeyFrame());
}

void RTSPServer::onServerStart()
{
    if (sender() != m_server) {
        return; // a server given up before it came up
    }
    if (!setConnectedFlag(true)) {
        emit isConnectedChanged(true);
    }
    qCInfo(lcRelaysRtsp) << "RTSPServer: listen is started";
    emit connected();
}

void RTSPServer::onServerClosed()
{
    auto *server = qobject_cast<zdrtsp::IRTSPServer *>(sender());
    if (!server) {
        return;
    }
    qCInfo(lcRelaysRtsp) << "RTSPServer: listen is shutdown";
    if (server == m_server) {
        m_server = nullptr;
    }
    if (setConnectedFlag(false)) {
        emit isConnectedChanged(false);
    }
    server->deleteLater();
    emit disconnected();
}

void RTSPServer::onServerStartError(int err, QString errmsg)
{
    if (setConnectedFlag(false)) {
        emit isConnectedChanged(false);
    }
    if (m_server) {
        std::exchange(m_server, nullptr)->deleteLater();
    }
    // The server's own code (-2020: it cannot listen) is no socket error;
    // what the link reports is the listening socket's, whose text errmsg is.
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    const auto *server = qobject_cast<zdrtsp::QtRTSPServer *>(sender());
    if (server && err == zdrtsp::RTSPServerOptions::ListenError) {
        error = server->listenError();
    }
    emit errorOccurred(error, errmsg);
    emit disconnected();
}
