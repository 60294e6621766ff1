// Fuzz target: a client connection's input, as the socket would deliver it
// in pieces, through the message machine and every method handler, with the
// H.265 generator behind DESCRIBE and SETUP and a frame written after the
// input so that played sessions run their packets to the transports.
#include "h265mediasource.h"
#include "rtspconnection.h"
#include "rtspserver.h"

#include <QCoreApplication>

#include <cstdint>
#include <memory>

namespace {

// UDP without sockets: the ports the reply announces, nothing sent.
class NullUdpTransport : public zdrtsp::IRTPTransport
{
public:
    int transportType() const override { return Udp; }
    quint16 localPort(int index) const override { return index == 0 ? 40000 : index == 1 ? 40001 : 0; }
    QHostAddress localAddress() const override { return QHostAddress::LocalHost; }
    void sendPacket(const DataPacket &) override {}
};

class Transports : public zdrtsp::IRTPTransportFactory
{
public:
    zdrtsp::IRTPTransport *create(int kind, const zdrtsp::RTPTransportOptions &options) override
    {
        if (kind == zdrtsp::IRTPTransport::Udp) {
            return new NullUdpTransport;
        }
        return m_qt.create(kind, options);
    }

private:
    zdrtsp::QtRTPTransportFactory m_qt;
};

class FuzzConnection : public zdrtsp::MediaRTSPConnection
{
public:
    explicit FuzzConnection(zdrtsp::IRTSPServer *server)
    {
        setServer(server);
        setSessionTimeout(40000);
    }

    void start() override { createMachine(QHostAddress("127.0.0.1"), 5555); }
    void close() override {}
    QHostAddress localAddress() const override { return QHostAddress::LocalHost; }
    quint16 localPort() const override { return 554; }
    QHostAddress peerAddress() const override { return QHostAddress("127.0.0.1"); }
    quint16 peerPort() const override { return 5555; }
    void sendInterleavedDataPacket(const QByteArray &buffer) override { written += buffer.size(); }

    qint64 written = 0;

protected:
    int send(const void *, size_t bytes) override
    {
        written += qint64(bytes);
        return int(bytes);
    }
};

struct World
{
    World()
    {
        auto factory = std::make_shared<zdrtsp::RegistrableMediaSourceFactory>();
        generator = std::make_shared<RTPH265MediaSourceGenerator>(QByteArray(), 1024000);
        factory->registerGenerator(generator, false);
        zdrtsp::RTSPServerOptions options;
        options.setPath("/live");
        options.setMediaSourceFactory(factory);
        options.setTransportFactory(std::make_shared<Transports>());
        server.configure(options);
        QByteArray unit("\x00\x00\x00\x01\x40\x01", 6);
        unit += QByteArray(30, 'v');
        unit += QByteArray("\x00\x00\x01\x26\x01", 5);
        unit += QByteArray(3000, 'i');
        keyFrame = unit;
    }

    zdrtsp::QtRTSPServer server;
    std::shared_ptr<RTPH265MediaSourceGenerator> generator;
    QByteArray keyFrame;
};

World *world = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    world = new World;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16) {
        return 0;
    }
    {
        FuzzConnection connection(&world->server);
        connection.start();
        // The first byte cuts the rest into two pieces, as reads would.
        const char *bytes = reinterpret_cast<const char *>(data);
        const int n = int(size);
        const int cut = n > 0 ? int(uint8_t(bytes[0])) % n : 0;
        if (connection.input(bytes, cut)) {
            connection.input(bytes + cut, n - cut);
        }
        world->generator->writePacket(world->keyFrame, 3000, true);
        // The sessions take the frame in a queued call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        if (connection.sessionTimeout() < 0) {
            abort();
        }
    }
    // Senders, sources and transports go with deleteLater.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
