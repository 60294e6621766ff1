#pragma once
#include "MediaFramer.h"

#include <QList>

// Joins the Annex-B H.265 units of one RTP timestamp into one access unit.
// A frame leaves when the first unit of the next timestamp arrives, or on
// flush; late units of an older timestamp start a frame of their own.
class MediaRTPH265Framer : public MediaFramer
{
    Q_OBJECT
public:
    explicit MediaRTPH265Framer(QObject *parent = nullptr);
    ~MediaRTPH265Framer() override;

public slots:
    void write(QByteArray data, MediaFramer::FrameParams params) override;
    void flush() override;

private:
    void emitPending();

    quint32 m_timestamp = 0;
    QList<QByteArray> m_pending;
};
