#pragma once
// An X server (Xvfb) of the calling process's own, on a display it picks
// itself. It ends with the calling process however that ends, or at stop().
// For the processes that show windows that no other process's windows may
// cover or take the keyboard from (QmlStage, the journey tests).
#include <QSize>
#include <QString>

namespace privatedisplay {

struct Server
{
    qint64 pid = 0;  // 0: none started
    int display = -1; // the number after ":"
};

// Starts Xvfb with one screen of `size` (24 bits) and waits until it takes
// connections. A server with pid 0 and *why set when Xvfb is not installed
// or did not start.
Server start(const QSize &size, QString *why);
// Ends the server (SIGTERM) and waits for it.
void stop(Server &server);

} // namespace privatedisplay
