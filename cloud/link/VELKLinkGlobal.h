#pragma once
// The configuration of the link layer and its accessors, for the library's
// own parts (not exported). The facade stores what the program sets; the link
// threads read it here. Every function is thread-safe and reads the
// configuration afresh.

#include "VELKLinkSettings.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace VELKLinkGlobal {

void setServerConfig(const VELKLinkServerConfig &config);
VELKLinkServerConfig serverConfig();

void setLinkTimings(const VELKLinkTimings &timings);
VELKLinkTimings linkTimings();

// The application key as Latin-1 bytes, as sign-in bodies carry it.
QByteArray applicationKeyBytes();
// ":/cer/velk-as-101-server.cer" for the TCP server, ":/cer/velk-as-102-server.cer" for any other type.
QString serverCertificatePath(int serverType);
// tcpHost / tcpPort for the TCP server, udpHost / udpPort for any other type.
QString serverHost(int serverType);
quint16 serverPort(int serverType);
// The value with its 8 bytes reversed: stored on this little-endian target it reads big-endian.
quint64 toBigEndian64(quint64 value);

} // namespace VELKLinkGlobal
