/*
 * Takes an H.265 RTP packet apart and emits the pieces it adds to its frame, in order. parse()
 * steps over the fixed header, CSRC list, extension and padding, checking lengths as it goes, then
 * reads the payload as a fragment, an aggregation packet or a single unit. Each piece is a copy of
 * the same header fields with its own NAL type, key flag and bytes. decode() parses into a vector
 * it reuses and emits the pieces before it returns.
 */
#include "rtppacket.h"

#include <QVector>

#include <mutex>

namespace {

quint16 be16(const uchar *p)
{
    return static_cast<quint16>((p[0] << 8) | p[1]);
}

// The casts come before the shifts: a first byte of 0x80 or more, shifted by 24 as an int, would
// run into the sign bit.
quint32 be32(const uchar *p)
{
    return (static_cast<quint32>(p[0]) << 24) | (static_cast<quint32>(p[1]) << 16) |
           (static_cast<quint32>(p[2]) << 8) | p[3];
}

// Appended with an explicit length of 4, since as a C string it would end at its first byte.
const char kStartCode[4] = {0, 0, 0, 1};

} // namespace

RTPDecoder::RTPDecoder(QObject *parent) : QObject(parent) {}

RTPH265Decoder::RTPH265Decoder(QObject *parent) : RTPDecoder(parent) {}

//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// |V=2|P|X|  CC   |M|     PT      |       sequence number         |
// |                           timestamp                           |
// |                             SSRC                              |
// |                 CSRC list (CC x 32 bits)                      |
// | extension profile             |  extension length (words)     |
// |                 extension (length x 32 bits)                  |
// | payload ...                   | padding ... | padding count   |
bool RTPH265Decoder::parse(const QByteArray &rtpPacket, QVector<RTPPacket> *out)
{
    out->clear();
    const auto *d = reinterpret_cast<const uchar *>(rtpPacket.constData());
    const int size = rtpPacket.size();
    if (size < 12)
        return false;

    RTPPacket h;
    h.version = d[0] >> 6;
    h.padding = (d[0] >> 5) & 1;
    h.extension = (d[0] >> 4) & 1;
    h.csrcCount = d[0] & 0x0F;
    h.marker = d[1] >> 7;
    h.payloadType = d[1] & 0x7F;
    h.sequenceNumber = be16(d + 2);
    h.timestamp = be32(d + 4);
    h.ssrc = be32(d + 8);

    // Can lie past the end of a short packet, so it is compared with the size before anything is
    // read there. With 2 CSRCs and a one-word extension it moves from 20 to 28.
    int begin = 12 + 4 * h.csrcCount;
    if (h.extension) {
        if (begin + 4 > size)
            return false;
        begin += 4 + 4 * be16(d + begin + 2);
    }
    int end = size;
    if (h.padding) {
        // The count includes its own byte, so 0 is invalid, and it must not reach back into the
        // headers.
        const int pad = d[size - 1];
        if (pad == 0 || pad > size - begin)
            return false;
        end -= pad;
    }
    // Payload header (2 bytes):
    // |F|   Type    |  LayerId  | TID |
    if (end - begin < 2)
        return false;
    const uchar *pl = d + begin;
    const int plSize = end - begin;
    const int type = (pl[0] >> 1) & 0x3F;

    auto finish = [](RTPPacket &p) { p.keyFlag = H265Nal::isKey(p.nalType()); };

    if (type == H265Nal::Fragmentation) {
        // FU header: |S|E|  FuType   |
        if (plSize < 3)
            return false;
        const uchar fu = pl[2];
        const int fuType = fu & 0x3F;
        if (fuType == H265Nal::Aggregation || fuType == H265Nal::Fragmentation)
            return false;
        const bool s = fu & 0x80;
        const bool e = fu & 0x40;
        RTPPacket p = h;
        // The type comes from the FU header, the remaining bits from the payload header: 0x62 with
        // FuType 19 gives 0x26, an IRAP unit and therefore a key one.
        p.nalHeader = static_cast<quint8>((pl[0] & 0x81) | (fuType << 1));
        const char *rest = reinterpret_cast<const char *>(pl + 3);
        // Only the first fragment brings the start code and the two-byte unit header; later ones
        // add bare bytes, so that joining them in sequence gives one whole unit.
        if (s && !e) {
            p.kind = RTPPacket::FirstFragment;
            p.payload.reserve(6 + plSize - 3);
            p.payload.append(kStartCode, 4);
            p.payload.append(static_cast<char>(p.nalHeader));
            p.payload.append(static_cast<char>(pl[1]));
            p.payload.append(rest, plSize - 3);
        } else {
            p.kind = (!s && e) ? RTPPacket::LastFragment : RTPPacket::MiddleFragment;
            p.payload = QByteArray(rest, plSize - 3);
        }
        finish(p);
        out->append(p);
        return true;
    }

    if (type == H265Nal::Aggregation) {
        // After the payload header: { 16-bit size, NAL unit } repeated.
        // Every unit is checked before any is handed on.
        int at = 2;
        QVector<QPair<int, int>> units;
        while (at < plSize) {
            if (plSize - at < 2)
                return false;
            const int n = be16(pl + at);
            at += 2;
            // A unit needs its two header bytes and must end inside the payload.
            if (n < 2 || n > plSize - at)
                return false;
            units.append({at, n});
            at += n;
        }
        // unitIndex and unitCount are 8 bits wide, hence the limit of 255.
        if (units.isEmpty() || units.size() > 255)
            return false;
        for (int i = 0; i < units.size(); i++) {
            RTPPacket p = h;
            p.kind = RTPPacket::WholeUnit;
            p.unitIndex = static_cast<quint8>(i);
            p.unitCount = static_cast<quint8>(units.size());
            p.nalHeader = pl[units[i].first];
            // Only the last unit of a marked packet ends the access unit.
            p.marker = (i == units.size() - 1) ? h.marker : 0;
            p.payload.reserve(4 + units[i].second);
            p.payload.append(kStartCode, 4);
            p.payload.append(reinterpret_cast<const char *>(pl + units[i].first), units[i].second);
            finish(p);
            out->append(p);
        }
        return true;
    }

    RTPPacket p = h;
    p.kind = RTPPacket::WholeUnit;
    p.nalHeader = pl[0];
    p.payload.reserve(4 + plSize);
    p.payload.append(kStartCode, 4);
    p.payload.append(reinterpret_cast<const char *>(pl), plSize);
    finish(p);
    out->append(p);
    return true;
}

void RTPH265Decoder::decode(QByteArray rtpPacket, RTPDecoder::Metadata meta)
{
    // Taken out for the call: a receiver that decodes again from its slot
    // finds the room empty and makes its own.
    QVector<RTPPacket> units;
    units.swap(m_units);
    if (parse(rtpPacket, &units)) {
        for (const RTPPacket &p : qAsConst(units))
            emit decoded(p, meta);
    }
    // clear() keeps the allocated room, and the swap hands it back for the next packet.
    units.clear();
    m_units.swap(units);
}

void registerRTPDecoderMetaTypes()
{
    // Queued connections look argument types up by name, so these match the spelling in the
    // decoded signal.
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<RTPPacket>("RTPPacket");
        qRegisterMetaType<RTPDecoder::Metadata>("RTPDecoder::Metadata");
    });
}
