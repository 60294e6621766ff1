// The program's whole relay path as bench_relays_rtsp_peer runs it beside
// GStreamer's RTSP server, in a process of its own so that its CPU and
// system calls are counted whole: the cloud library signed in to the cloud
// simulator over TCP and UDP, the device protocols and their watchers, the
// relay manager and one video relay with an RTSP link on 127.0.0.1 (path
// "/live", served as "//live"), switched on as the user does
// (cloud_relay.h). The program's window is left out; nothing of it is on
// the relay's path.
//
//   bench_relays_rtsp_cloud_serve <simulator TCP port> <simulator UDP port>
//
// Prints "port <n>" once the relay is open and its server listens, or
// "error <text>" when it cannot be; ends when its standard input ends.
#include "cloud_relay.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <simulator TCP port> <simulator UDP port>\n", argv[0]);
        return 2;
    }
    QTemporaryDir store;
    cloudrelay::Program program;
    if (!program.start(quint16(QByteArray(argv[1]).toUInt()), quint16(QByteArray(argv[2]).toUInt()),
                       store.path())) {
        std::printf("error %s\n", qPrintable(program.error));
        return 1;
    }
    auto *relay = new cloudrelay::Relay(program.manager);
    if (!relay->start()) {
        std::printf("error the RTSP relay did not open\n");
        return 1;
    }
    std::printf("port %u\n", unsigned(relay->port));
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[256];
        if (::read(STDIN_FILENO, chunk, sizeof chunk) <= 0) {
            input.setEnabled(false);
            delete relay; // closes the channel at the cloud
            app.quit();
        }
    });
    return app.exec();
}
