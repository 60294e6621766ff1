/*
 * Gathers units while their timestamp stays the same, then joins them into one buffer and sends it
 * with a key flag worked out from the units. The last frame has no successor to push it out, so
 * flush must follow the final write.
 */
#include "MediaRTPH265Framer.h"

#include <mutex>

MediaFramer::MediaFramer(QObject *parent) : QObject(parent)
{
    static std::once_flag registered;
    std::call_once(registered,
                   [] { qRegisterMetaType<MediaFramer::FrameParams>("MediaFramer::FrameParams"); });
}

MediaFramer::~MediaFramer() = default;

MediaRTPH265Framer::MediaRTPH265Framer(QObject *parent) : MediaFramer(parent) {}

MediaRTPH265Framer::~MediaRTPH265Framer() = default;

void MediaRTPH265Framer::write(QByteArray data, MediaFramer::FrameParams params)
{
    // With timestamps 3000, 3000, 6000 the third write sends the first two units as one frame and
    // starts the next.
    if (!m_pending.isEmpty() && m_timestamp == params.timestamp) {
        m_pending.append(data);
        return;
    }
    if (!m_pending.isEmpty())
        emitPending();
    m_timestamp = params.timestamp;
    m_pending.append(data);
}

void MediaRTPH265Framer::flush()
{
    emitPending();
}

void MediaRTPH265Framer::emitPending()
{
    int total = 0;
    bool key = false;
    for (const QByteArray &unit : qAsConst(m_pending)) {
        total += unit.size();
        if (unit.size() > 4) {
            // Units start with 00 00 00 01; byte 4 is the first NAL header byte.
            const int type = (static_cast<quint8>(unit.at(4)) >> 1) & 0x3F;
            if (type == 32 || type == 33 || type == 34 || type == 39 || type == 49)
                key = true;
        }
    }
    QByteArray data;
    data.reserve(total);
    for (const QByteArray &unit : qAsConst(m_pending))
        data.append(unit);
    // Cleared before the signal, or a directly connected slot calling flush would send these units
    // again.
    m_pending.clear();

    FrameParams params;
    params.keyFrame = key ? 1 : 0;
    params.timestamp = m_timestamp;
    emit frame(data, params);
}
