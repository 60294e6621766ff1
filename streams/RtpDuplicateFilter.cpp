/*
 * Compares each RTP packet with a single earlier one, found by sequence number in its stream's
 * ring of slots, so no search is needed. A packet that passes overwrites the slot; a refused copy
 * leaves it as it was, time included.
 */
#include "RtpDuplicateFilter.h"

#include <QtEndian>

namespace {

// The fixed RTP header:
//
//   0        1        2        3
//   V=2 P X CC | M PT | sequence number (16)
//   timestamp (32)
//   SSRC (32)
constexpr int RtpHeaderBytes = 12;
constexpr uchar RtpVersion2 = 0x80;

} // namespace

RtpDuplicateFilter::RtpDuplicateFilter(QObject *parent) : QObject(parent)
{
    m_monotonic.start();
}

bool RtpDuplicateFilter::pass(const koq::broker::Topic &topic, const QByteArray &packet)
{
    const auto *p = reinterpret_cast<const uchar *>(packet.constData());
    if (packet.size() < RtpHeaderBytes || (p[0] & 0xC0) != RtpVersion2) {
        return true;
    }
    Seen now;
    now.at = m_clock ? m_clock() : m_monotonic.elapsed();
    now.sequence = qFromBigEndian<quint16>(p + 2);
    now.timestamp = qFromBigEndian<quint32>(p + 4);
    now.ssrc = qFromBigEndian<quint32>(p + 8);
    now.size = packet.size();

    auto it = m_streams.find(topic);
    if (it == m_streams.end()) {
        it = m_streams.insert(topic, QVector<Seen>(Window));
    }
    // With Window at 1024, sequence 1030 shares slot 6 with sequence 6 and displaces it. 65536 is
    // a multiple of 1024, so the wrap from 65535 to 0 goes on from slot 1023 to slot 0.
    Seen &slot = (*it)[now.sequence % Window];
    if (slot.at >= 0 && now.at - slot.at < CopyWithinMs && slot.sequence == now.sequence &&
        slot.timestamp == now.timestamp && slot.ssrc == now.ssrc && slot.size == now.size) {
        return false;
    }
    slot = now;
    return true;
}

void RtpDuplicateFilter::forget(const koq::broker::Topic &topic)
{
    m_streams.remove(topic);
}
