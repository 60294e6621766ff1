#pragma once
// The link of a video relay whose local side is the program's RTSP server:
// players on the network pull the device's H.265 video as RTP, interleaved
// on the RTSP connection or over UDP.
//
//   relay --writeByteArray(frame with its 15-byte header)--> RTSPServer
//         (I/O loop thread; header stripped) --__sendVideoData-->
//   RTPH265MediaSourceGenerator --queued--> its data source (a pool thread:
//         the one RTP packetiser of the link, payload type 98)
//         --one queued call per pool thread with sessions--> one
//         RTPH265MediaSource per session (its connection's pool thread; from
//         the next key frame after PLAY) --> the session's transport
//
// While connected the link owns one zdrtsp::QtRTSPServer listening on the
// configuration's address and port and serving its path (with one leading
// slash).
// The generator and the two factories are made at the first connect and
// kept until the link is deleted, so a reconnect keeps the packetiser (and
// its sequence numbers) running.
//
//   _connect()     -> the server starts: connected(), or errorOccurred(the
//                     listening socket's error, e.g. AddressInUseError, and
//                     its text) and disconnected() when it cannot listen
//   _writeBytes(f) -> one frame to every playing session (dropped while no
//                     server runs, or when f is no video packet)
//   _disconnect()  -> the server stops and closes its clients; disconnected()
//
// The link moves itself into the I/O loop thread (BaseIOEventLoop) when it
// is made; its slots run there.
#include "LinkInterface.h"

#include <QByteArray>

#include <memory>

class RTSPServerConfiguration;
class RTPH265MediaSourceGenerator;

namespace zdrtsp {
class IRTSPServer;
class QtRTPTransportFactory;
class RegistrableMediaSourceFactory;
} // namespace zdrtsp

class RTSPServer : public LinkInterface
{
    Q_OBJECT
public:
    // The server's clocks. The program keeps the defaults; tests shorten
    // them so that a session timeout passes in seconds.
    struct Timings
    {
        int aliveCheckInterval = 1000; // ms between checks of the clients' keep-alive
        qint64 sessionTimeout = 40000; // ms without keep-alive after which a client is closed
    };
    // For servers started from now on (any thread).
    static void setTimings(const Timings &timings);
    static Timings timings();

    // Bit rate announced to the packetiser's RTP session (bits per second).
    static constexpr int Bandwidth = 1024000;

    explicit RTSPServer(SharedLinkConfigurationPointer configuration);
    ~RTSPServer() override;

    void reservedHook() override;
    void reconnect() override;

    // The running server; null while none runs. I/O loop thread.
    zdrtsp::IRTSPServer *server() const { return m_server; }

signals:
    // One access unit with its 90 kHz timestamp and the header's key flag.
    void __sendVideoData(QByteArray data, uint timestamp, bool keyFrame);

public slots:
    void _connect() override;
    void _disconnect() override;
    void _writeBytes(QByteArray data) override;

    void onServerClosed();
    void onServerStart();
    void onServerStartError(int err, QString errmsg);

private:
    void prepareFactories();

    RTSPServerConfiguration *m_configuration = nullptr;
    std::shared_ptr<RTPH265MediaSourceGenerator> m_generator;
    std::shared_ptr<zdrtsp::RegistrableMediaSourceFactory> m_mediaSourceFactory;
    std::shared_ptr<zdrtsp::QtRTPTransportFactory> m_transportFactory;
    zdrtsp::IRTSPServer *m_server = nullptr;
};
