#include "VELKLinkMavlinkDataProvider.h"

#include "VELKLinkClientUdp.h"
#include "VELKLinkDataMessages.h"
#include "VELKLinkRelay.h"

#include <atomic>

namespace {

std::atomic<bool> streamTaken{false};

} // namespace

VELKLinkMavlinkDataProvider::VELKLinkMavlinkDataProvider()
    : udpClient(VELKLinkRelay::instance() ? VELKLinkRelay::instance()->udpClient() : nullptr)
{
    if (!udpClient) {
        return;
    }
    moveToThread(udpClient->thread());
    connect(
        udpClient, &VELKLinkClientUdp::messageReceived, this,
        [this](const QByteArray &msg) {
            if (VELKLinkMessageBase::messageIdOf(msg) == MavlinkMessageId) {
                receive(msg);
            }
        },
        Qt::DirectConnection);
}

QThread *VELKLinkMavlinkDataProvider::linkThread() const
{
    return thread();
}

void VELKLinkMavlinkDataProvider::moveObjectToThread(QObject *object)
{
    if (object) {
        object->moveToThread(thread());
    }
}

void VELKLinkMavlinkDataProvider::setTaken(bool taken)
{
    streamTaken.store(taken, std::memory_order_relaxed);
}

bool VELKLinkMavlinkDataProvider::isTaken()
{
    return streamTaken.load(std::memory_order_relaxed);
}

void VELKLinkMavlinkDataProvider::receive(const QByteArray &msg)
{
    const VELKLinkUdpMessage0x80C0 datagram(msg);
    if (!datagram.isValid()) {
        return;
    }
    emit mavlinkDataReceived(datagram.cid().toLatin1(), datagram.mavlinkData());
}
