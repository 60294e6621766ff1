/*
 * Holds the link layer's configuration and timings behind one mutex. Setters replace a whole
 * struct and getters return a copy, so a reader sees the old setting or the new one, not a mix.
 * The key, host and port accessors go through serverConfig() and take no lock themselves.
 */
#include "VELKLinkGlobal.h"

#include "VELKLinkEditionControl.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtEndian>

namespace {

// Written by the program's thread, read by both link threads.
QMutex settingsMutex;
VELKLinkServerConfig currentConfig;
VELKLinkTimings currentTimings;

} // namespace

namespace VELKLinkGlobal {

void setServerConfig(const VELKLinkServerConfig &config)
{
    QMutexLocker locker(&settingsMutex);
    currentConfig = config;
}

VELKLinkServerConfig serverConfig()
{
    QMutexLocker locker(&settingsMutex);
    // The copy is made before locker is destroyed, so it is complete when the lock goes.
    return currentConfig;
}

void setLinkTimings(const VELKLinkTimings &timings)
{
    QMutexLocker locker(&settingsMutex);
    currentTimings = timings;
}

VELKLinkTimings linkTimings()
{
    QMutexLocker locker(&settingsMutex);
    return currentTimings;
}

QByteArray applicationKeyBytes()
{
    // settingsMutex must not be held here: serverConfig() locks it, and a plain QMutex is not
    // recursive.
    return serverConfig().appKey.toLatin1();
}

QString serverCertificatePath(int serverType)
{
    return serverType == VELKLinkEditionControl::ServerTypeTcp
               ? QStringLiteral(":/cer/velk-as-101-server.cer")
               : QStringLiteral(":/cer/velk-as-102-server.cer");
}

QString serverHost(int serverType)
{
    // One snapshot per call: for a host and port of the same setting, take both from one
    // serverConfig().
    const VELKLinkServerConfig config = serverConfig();
    return serverType == VELKLinkEditionControl::ServerTypeTcp ? config.tcpHost : config.udpHost;
}

quint16 serverPort(int serverType)
{
    const VELKLinkServerConfig config = serverConfig();
    return serverType == VELKLinkEditionControl::ServerTypeTcp ? config.tcpPort : config.udpPort;
}

quint64 toBigEndian64(quint64 value)
{
    // On a little-endian machine 1 becomes 0x0100000000000000; a second call gives 1 back.
    return qToBigEndian(value);
}

} // namespace VELKLinkGlobal
