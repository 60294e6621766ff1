#pragma once
// Record layer of the UDP link: each datagram is one frame; it is opened and
// handed on through messageCooked().

#include "VELKLinkMessageFactory.h"

class VELKLinkMessageFactoryUdp : public VELKLinkMessageFactory
{
    Q_OBJECT
public:
    explicit VELKLinkMessageFactoryUdp(QObject *parent = nullptr);

    // Opens one datagram and, when it authenticates (or travels in clear),
    // emits messageCooked with the plain frame. A datagram that fails is
    // dropped with a warning.
    void appendDatagram(const QByteArray &datagram);

signals:
    void messageCooked(QByteArray msg);

protected:
    const QLoggingCategory &openingCategory() const override;
};
