#include "VELKLinkMavlinkDataProvider.h"

#include "VELKLinkClientUdp.h"
#include "VELKLinkDataMessages.h"
#include "VELKLinkDataStruct.h"
#include "VELKLinkRelay.h"

#include <QDebug>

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

void VELKLinkMavlinkDataProvider::sendMavlink(const QByteArray &trmlCID, const QByteArray &mavlinkData)
{
    const QByteArray frame = VELKLinkUDPMessage0x00C0::frameFor(trmlCID, mavlinkData);
    if (frame.isEmpty()) {
        qWarning().noquote() << "VELKLinkMavlinkDataProvider::sendMavlink:" << mavlinkData.size()
                             << "bytes of MAVLink data refused; the protocol carries"
                             << int(VELKLinkDataStruct::MAVLinkDataMinLen) << "to"
                             << int(VELKLinkDataStruct::MAVLinkDataMaxLen);
        return;
    }
    if (VELKLinkClientUdp *client = udpClient) {
        QMetaObject::invokeMethod(client, [client, frame] { client->sendMessage(frame); });
    }
}

void VELKLinkMavlinkDataProvider::receive(const QByteArray &msg)
{
    const VELKLinkUdpMessage0x80C0 datagram(msg);
    if (!datagram.isValid()) {
        return;
    }
    emit mavlinkDataReceived(datagram.cid().toLatin1(), datagram.mavlinkData(), msg, datagram.timestamp());
}
