#pragma once
// The RTSP server for the benchmarks, placed as the program places it: the
// server in an I/O thread, the connections spread over a pool of threads,
// the shared H.265 packetiser in a thread of its own. Frames are handed to
// generator->writePacket() from any thread.
//
//   rtspbench::Server server(pool);
//   if (!server.port) ... // did not start
#include "h265mediasource.h"
#include "rtspserver.h"

#include <QHostAddress>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

namespace rtspbench {

struct Server
{
    // pool: the connections' threads; the session timeout in ms; `tune`
    // changes the options before the server starts.
    explicit Server(int pool, qint64 sessionTimeout = zdrtsp::RTSPServerOptions().sessionTimeout,
                    const std::function<void(zdrtsp::RTSPServerOptions &)> &tune = {})
    {
        io.start();
        for (int i = 0; i < pool; ++i) {
            threads.push_back(std::make_unique<QThread>());
            threads.back()->start();
        }
        sourceThread.start();
        generator = std::make_shared<RTPH265MediaSourceGenerator>(
            QByteArray(), 1024000, [this](QObject *o) { o->moveToThread(&sourceThread); });
        auto factory = std::make_shared<zdrtsp::RegistrableMediaSourceFactory>();
        factory->registerGenerator(generator, false);
        zdrtsp::RTSPServerOptions options;
        options.bindAddress = QHostAddress::LocalHost;
        options.setPath("/live");
        options.setMediaSourceFactory(factory);
        options.setTransportFactory(std::make_shared<zdrtsp::QtRTPTransportFactory>());
        options.sessionTimeout = sessionTimeout;
        options.newSessionCallback = [this](zdrtsp::IRTSPSession *s) {
            s->moveToThread(threads[next++ % threads.size()].get());
        };
        if (tune) {
            tune(options);
        }
        server = new zdrtsp::QtRTSPServer;
        server->configure(options);
        server->moveToThread(&io);
        QMetaObject::invokeMethod(
            server,
            [this] {
                server->start();
                port = server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }

    ~Server()
    {
        QMetaObject::invokeMethod(
            server, [this] { server->stop(); }, Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(server, &QObject::deleteLater);
        generator.reset();
        for (auto &t : threads) {
            t->quit();
            t->wait();
        }
        io.quit();
        io.wait();
        sourceThread.quit();
        sourceThread.wait();
    }

    QThread io;
    QThread sourceThread;
    std::vector<std::unique_ptr<QThread>> threads;
    std::shared_ptr<RTPH265MediaSourceGenerator> generator;
    zdrtsp::QtRTSPServer *server = nullptr;
    quint16 port = 0;
    size_t next = 0;
};

} // namespace rtspbench
