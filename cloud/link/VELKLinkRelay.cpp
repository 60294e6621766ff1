/*
 * Forwards frames to send as signals, and finds the process's relay through an installed provider,
 * or else through an unconnected fallback.
 */
#include "VELKLinkRelay.h"

#include <atomic>

namespace {

std::atomic<VELKLinkRelay::Provider> relayProvider{nullptr};

} // namespace

VELKLinkRelay::VELKLinkRelay(VELKLinkClientUdp *udpClient, QObject *parent) : QObject(parent), udp(udpClient)
{
}

void VELKLinkRelay::setProvider(Provider provider)
{
    relayProvider.store(provider);
}

VELKLinkRelay *VELKLinkRelay::instance()
{
    if (const Provider provider = relayProvider.load()) {
        return provider();
    }
    // Made at the first call without a provider and never deleted; a provider installed later
    // takes over from the next call.
    static VELKLinkRelay *const unwired = new VELKLinkRelay(nullptr);
    return unwired;
}

void VELKLinkRelay::sendTcpMsg(QByteArray frame)
{
    emit sendTcpMessage(frame);
}

void VELKLinkRelay::sendUdpMsg(QByteArray frame)
{
    emit sendUdpMessage(frame);
}
