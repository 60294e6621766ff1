/*
 * Treats each datagram as one complete frame, so nothing is buffered between calls: a non-empty
 * result of openFrame is emitted at once, an empty one emits nothing.
 */
#include "VELKLinkMessageFactoryUdp.h"

namespace {
Q_LOGGING_CATEGORY(lcMsgFactoryUdp, "Link.MsgFactory.UDP")
}

VELKLinkMessageFactoryUdp::VELKLinkMessageFactoryUdp(QObject *parent) : VELKLinkMessageFactory(parent) {}

const QLoggingCategory &VELKLinkMessageFactoryUdp::openingCategory() const
{
    return lcMsgFactoryUdp();
}

void VELKLinkMessageFactoryUdp::appendDatagram(const QByteArray &datagram)
{
    const QByteArray opened = openFrame(datagram);
    if (!opened.isEmpty()) {
        emit messageCooked(opened);
    }
}
