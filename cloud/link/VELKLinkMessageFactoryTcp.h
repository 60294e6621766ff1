#pragma once
// Record layer of the TCP link: cuts the byte stream into frames, opens them
// and hands each opened frame on through messageCooked().

#include "VELKLinkMessageFactory.h"

class VELKLinkMessageFactoryTcp : public VELKLinkMessageFactory
{
    Q_OBJECT
public:
    explicit VELKLinkMessageFactoryTcp(QObject *parent = nullptr);

    // Buffers received bytes and takes out at most one frame (extractFrame),
    // which is opened and, when it authenticates, emitted as messageCooked.
    // Called with no bytes it still gives the buffer one chance, so that the
    // client's periodic read drains frames that came in one segment.
    void appendBytes(const QByteArray &bytes);
    // Drops everything buffered (a new connection starts afresh).
    void clearBuffer() { receiveBuffer.clear(); }
    int bufferedBytes() const { return receiveBuffer.size(); }

signals:
    void messageCooked(QByteArray msg);

protected:
    // One frame cut from the front of the buffer, or an empty array when the
    // buffer holds no whole frame (yet).
    //
    //   - the buffer does not start with CA 11: two bytes are dropped;
    //   - length word below 16: two bytes are dropped (no frame is that
    //     short; waiting would stall the stream for ever);
    //   - a whole frame whose last two bytes are not 0D 0A: dropped whole.
    QByteArray extractFrame();
    const QLoggingCategory &openingCategory() const override;

private:
    QByteArray receiveBuffer;
};
