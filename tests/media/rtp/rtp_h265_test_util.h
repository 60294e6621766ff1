#pragma once
// Hand-built H.265 RTP packets for the receive-path tests.
#include "rtpframecontroller.h"
#include "rtppacket.h"

#include <QByteArray>
#include <QVector>

#include <initializer_list>

namespace rtptest {

inline QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(static_cast<char>(v));
    return b;
}

// A NAL unit: 2-byte header, then `body` bytes. VCL units start their body
// with first_slice_segment_in_pic_flag (`firstSlice`).
inline QByteArray nal(int type, int body = 8, bool firstSlice = true, int fill = 0x55)
{
    QByteArray n;
    n.append(static_cast<char>(type << 1));
    n.append(static_cast<char>(0x01));
    for (int i = 0; i < body; i++)
        n.append(static_cast<char>(fill + i));
    if (type < 32 && body > 0)
        n[2] = static_cast<char>(firstSlice ? 0x80 | (fill & 0x7F) : fill & 0x7F);
    return n;
}

inline QByteArray rtpHeader(quint16 seq, quint32 ts, bool marker = false, int csrc = 0, bool ext = false,
                            bool pad = false)
{
    QByteArray h;
    h.append(static_cast<char>(0x80 | (pad ? 0x20 : 0) | (ext ? 0x10 : 0) | csrc));
    h.append(static_cast<char>((marker ? 0x80 : 0) | 96));
    h.append(static_cast<char>(seq >> 8));
    h.append(static_cast<char>(seq));
    for (int s = 24; s >= 0; s -= 8)
        h.append(static_cast<char>(ts >> s));
    h.append(bytes({0x12, 0x34, 0x56, 0x78}));
    return h;
}

inline QByteArray rtp(quint16 seq, quint32 ts, const QByteArray &payload, bool marker = false)
{
    return rtpHeader(seq, ts, marker) + payload;
}

// Splits `unit` into fragmentation-unit payloads of at most `chunk` bytes.
inline QVector<QByteArray> fuPayloads(const QByteArray &unit, int chunk)
{
    QVector<QByteArray> out;
    const int type = (static_cast<uchar>(unit[0]) >> 1) & 0x3F;
    const QByteArray body = unit.mid(2);
    for (int at = 0; at < body.size(); at += chunk) {
        int fu = type;
        if (at == 0)
            fu |= 0x80;
        if (at + chunk >= body.size())
            fu |= 0x40;
        QByteArray p;
        p.append(static_cast<char>((unit[0] & 0x81) | (49 << 1)));
        p.append(unit[1]);
        p.append(static_cast<char>(fu));
        p.append(body.mid(at, chunk));
        out.append(p);
    }
    return out;
}

inline QByteArray annexB(const QByteArray &unit)
{
    return bytes({0, 0, 0, 1}) + unit;
}

// Decodes one packet to its units (the single one for all but aggregation packets).
inline QVector<RTPPacket> units(const QByteArray &packet)
{
    QVector<RTPPacket> out;
    RTPH265Decoder::parse(packet, &out);
    return out;
}

inline RTPPacket unit(const QByteArray &packet)
{
    const QVector<RTPPacket> u = units(packet);
    return u.isEmpty() ? RTPPacket() : u.front();
}

// Why an emitted frame is no access unit, or null when it is one: its
// units, in order, are whole units and runs of fragments from a first to a
// last one, and its bytes begin with a start code. (A fragment's bytes
// other than the first one's carry no start code: out of place, they end
// up inside another unit or in front of the picture.)
inline const char *accessUnitFault(RTPFrame *frame)
{
    const QByteArray bytes = frame->data();
    if (bytes.size() < 5 || !bytes.startsWith(QByteArray("\0\0\0\1", 4)))
        return "the frame does not begin with a start code";
    const auto *units = dynamic_cast<const RTPFragmentationUnitFrame *>(frame);
    if (!units)
        return nullptr;
    bool open = false;
    for (const RTPPacket &p : units->packets()) {
        const bool continues = p.kind == RTPPacket::MiddleFragment || p.kind == RTPPacket::LastFragment;
        if (continues && !open)
            return "a fragment without the first one in front of it";
        if (!continues && open)
            return "a fragmented unit that does not end";
        open = p.kind == RTPPacket::FirstFragment || p.kind == RTPPacket::MiddleFragment;
    }
    return open ? "a fragmented unit that does not end" : nullptr;
}

// A clock the tests move by hand.
struct ManualClock
{
    qint64 now = 1000000;
    RTPClock clock()
    {
        return [this] { return now; };
    }
};

} // namespace rtptest
