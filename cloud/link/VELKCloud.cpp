/*
 * Keeps the program's settings in one static record and answers the VELKLinkGlobal accessors from
 * it. Host, port and key are looked up in a fresh copy at each call, so setGlobalConfig() has to
 * run first: until then the hosts are empty and the ports 0.
 */
#include "VELKCloud.h"
#include "VELKLinkGlobal.h"

#include <QtEndian>

VELKCloud::Config VELKCloud::_config;

void VELKCloud::setGlobalConfig(VELKCloud::Config config)
{
    _config = std::move(config);
}

VELKCloud::Config VELKCloud::globalConfig()
{
    return _config;
}

namespace VELKLinkGlobal {

QByteArray applicationKeyBytes()
{
    return VELKCloud::globalConfig().appKey.toLatin1();
}

QString serverCertificatePath(int serverType)
{
    // Any value other than ServerTypeTcp selects the UDP server, here and in the two accessors
    // below.
    return serverType == VELKLinkEditionControl::ServerTypeTcp ? QStringLiteral(":/cer/velk-as-101-server.cer")
                                                               : QStringLiteral(":/cer/velk-as-102-server.cer");
}

QString serverHost(int serverType)
{
    const VELKCloud::Config config = VELKCloud::globalConfig();
    return serverType == VELKLinkEditionControl::ServerTypeTcp ? config.tcpHost : config.udpHost;
}

quint16 serverPort(int serverType)
{
    const VELKCloud::Config config = VELKCloud::globalConfig();
    return serverType == VELKLinkEditionControl::ServerTypeTcp ? config.tcpPort : config.udpPort;
}

quint64 toBigEndian64(quint64 value)
{
    // A little-endian host swaps the bytes, so 1 becomes 0x0100000000000000; a big-endian one
    // returns the value unchanged.
    return qToBigEndian(value);
}

} // namespace VELKLinkGlobal
