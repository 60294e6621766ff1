#include "rtpframe.h"

#include <chrono>

qint64 rtpMonotonicClockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

RTPFrame::RTPFrame(quint32 timestamp, qint64 createdTime)
    : timestamp(timestamp), createdTime(createdTime < 0 ? rtpMonotonicClockMs() : createdTime)
{
}

RTPFrame::~RTPFrame() = default;

void RTPFrame::reset(quint32 timestamp, qint64 createdTime)
{
    state = Assembling;
    this->timestamp = timestamp;
    this->createdTime = createdTime < 0 ? rtpMonotonicClockMs() : createdTime;
    completedTime = 0;
}

// --- one packet -----------------------------------------------------------

void RTPSingleNalUnitFrame::reset(quint32 timestamp, qint64 createdTime)
{
    RTPFrame::reset(timestamp, createdTime);
    m_packet = RTPPacket();
}

bool RTPSingleNalUnitFrame::addPacket(const RTPPacket &packet)
{
    // A second unit would silently replace the first one's bytes.
    if (packet.timestamp != timestamp || packet.kind != RTPPacket::WholeUnit || state == Complete)
        return false;
    m_packet = packet;
    state = Complete;
    return true;
}

QByteArray RTPSingleNalUnitFrame::data()
{
    return m_packet.payload;
}

int RTPSingleNalUnitFrame::nalHeader()
{
    return state == Complete ? m_packet.nalHeader : -1;
}

int RTPSingleNalUnitFrame::packetCount()
{
    return 1;
}

int RTPSingleNalUnitFrame::appendData(QByteArray &out)
{
    out.append(m_packet.payload);
    return m_packet.payload.size();
}

int RTPSingleNalUnitFrame::frameType()
{
    return UnknownFrame;
}

int H265RTPSingleNalUnitFrame::frameType()
{
    return H265Nal::isKey(m_packet.nalType()) ? KeyFrame : OtherFrame;
}

// --- several packets --------------------------------------------------------

namespace {

// Order of units inside a frame: sequence number (serial order), then the
// position inside an aggregation packet.
bool unitAfter(const RTPPacket &a, const RTPPacket &b)
{
    if (a.sequenceNumber != b.sequenceNumber)
        return rtpSerialAfter16(a.sequenceNumber, b.sequenceNumber);
    return a.unitIndex > b.unitIndex;
}

int sequenceSpan(quint16 first, quint16 last)
{
    return static_cast<quint16>(last - first) + 1;
}

} // namespace

void RTPFragmentationUnitFrame::reset(quint32 timestamp, qint64 createdTime)
{
    RTPFrame::reset(timestamp, createdTime);
    m_packets.clear();
    m_firstFragment = 0;
    m_lastFragment = 0;
    m_wholeUnits = 0;
    m_distinctPackets = 0;
    m_pendingUnits = 0;
    m_flags = 0;
    m_bytes = 0;
}

bool RTPFragmentationUnitFrame::addPacket(const RTPPacket &packet)
{
    if (packet.timestamp != timestamp)
        return false;
    // Packets arrive mostly in order: look for the place from the tail.
    size_t pos = m_packets.size();
    while (pos > 0) {
        const RTPPacket &prev = m_packets[pos - 1];
        if (prev.sequenceNumber == packet.sequenceNumber && prev.unitIndex == packet.unitIndex)
            return false; // a duplicate would be emitted twice
        if (unitAfter(packet, prev))
            break;
        --pos;
    }
    if (packet.kind == RTPPacket::WholeUnit)
        m_wholeUnits++;
    if (packet.unitIndex == 0) {
        m_distinctPackets++;
        m_pendingUnits += packet.unitCount - 1;
    } else {
        m_pendingUnits--;
    }
    m_packets.insert(m_packets.begin() + static_cast<std::ptrdiff_t>(pos), packet);
    m_bytes += packet.payload.size();
    if (packet.kind == RTPPacket::FirstFragment) {
        m_flags |= 1;
        m_firstFragment = packet.sequenceNumber;
    } else if (packet.kind == RTPPacket::LastFragment) {
        m_flags |= 2;
        m_lastFragment = packet.sequenceNumber;
    }
    if (state != Complete)
        checkComplete();
    return true;
}

QByteArray RTPFragmentationUnitFrame::data()
{
    QByteArray out;
    out.reserve(m_bytes);
    appendData(out);
    return out;
}

int RTPFragmentationUnitFrame::appendData(QByteArray &out)
{
    out.reserve(out.size() + m_bytes);
    for (const RTPPacket &p : m_packets)
        out.append(p.payload);
    return m_bytes;
}

int RTPFragmentationUnitFrame::nalHeader()
{
    if (m_packets.empty())
        return -1;
    if (m_wholeUnits < static_cast<int>(m_packets.size()))
        return m_packets[static_cast<size_t>(m_wholeUnits)].nalHeader;
    return m_packets.front().nalHeader;
}

int RTPFragmentationUnitFrame::packetCount()
{
    return static_cast<int>(m_packets.size());
}

int RTPFragmentationUnitFrame::frameType()
{
    return UnknownFrame;
}

void RTPFragmentationUnitFrame::checkComplete()
{
    // Both ends are needed: with one of them missing its number is still 0
    // and the span would be meaningless.
    if (m_flags != 3)
        return;
    const int fragments = m_distinctPackets - m_wholeUnits;
    if (fragments ==
        sequenceSpan(static_cast<quint16>(m_firstFragment), static_cast<quint16>(m_lastFragment)))
        state = Complete;
}

// --- H.265 access unit ------------------------------------------------------

namespace {

// Whether `p` can be the first unit of an access unit: a delimiter, parameter
// set, prefix SEI or other prefix unit, or the first slice segment of a picture
// (first_slice_segment_in_pic_flag, the first bit after the NAL unit header).
bool beginsAccessUnit(const RTPPacket &p)
{
    if (p.kind != RTPPacket::WholeUnit && p.kind != RTPPacket::FirstFragment)
        return false;
    const int type = p.nalType();
    if (H265Nal::isVcl(type)) // payload: 00 00 00 01, 2 header bytes, slice header
        return p.payload.size() > 6 && (static_cast<uchar>(p.payload.at(6)) & 0x80);
    return (type >= H265Nal::Vps && type <= H265Nal::Aud) || type == H265Nal::PrefixSei ||
           (type >= 41 && type <= 44) || (type >= 48 && type <= 55);
}

// Whether a frame's packets may end with `p`: the end of a NAL unit that is
// also the last unit of its packet.
bool endsUnit(const RTPPacket &p)
{
    return (p.kind == RTPPacket::WholeUnit && p.unitIndex + 1 >= p.unitCount) ||
           p.kind == RTPPacket::LastFragment;
}

} // namespace

void H265RTPFragmentationUnitFrame::reset(quint32 timestamp, qint64 createdTime)
{
    RTPFragmentationUnitFrame::reset(timestamp, createdTime);
    m_delimited = false;
    m_irap = false;
}

bool H265RTPFragmentationUnitFrame::addPacket(const RTPPacket &packet)
{
    // A complete frame is a whole access unit and may wait behind an
    // incomplete one; a later packet of its time is taken only where the
    // frame stays whole. Anything else, added, would go out inside the
    // picture: a fragment without its start code, a unit behind its end.
    if (state == Complete && !leadsInto(packet))
        return false;
    if (!RTPFragmentationUnitFrame::addPacket(packet))
        return false;
    if (H265Nal::isIrap(packet.nalType()))
        m_irap = true;
    return true;
}

int H265RTPFragmentationUnitFrame::frameType()
{
    if (m_packets.empty())
        return UnknownFrame;
    const int first = m_packets.front().nalType();
    return (m_irap || first == H265Nal::Vps || first == H265Nal::Sps || first == H265Nal::Pps) ? KeyFrame
                                                                                               : OtherFrame;
}

bool H265RTPFragmentationUnitFrame::leadsInto(const RTPPacket &packet) const
{
    // A parameter set, delimiter or SEI sent just in front of the frame
    // (reordered, or sent again) becomes its first unit; nothing goes in
    // front of a delimiter, nor in front of a picture another picture.
    if (m_packets.empty() || packet.kind != RTPPacket::WholeUnit || packet.unitCount != 1)
        return false;
    const RTPPacket &front = m_packets.front();
    return packet.sequenceNumber == static_cast<quint16>(front.sequenceNumber - 1) &&
           front.nalType() != H265Nal::Aud && !H265Nal::isVcl(packet.nalType()) && beginsAccessUnit(packet);
}

bool H265RTPFragmentationUnitFrame::runsWhole() const
{
    if (m_packets.empty())
        return false;
    const RTPPacket &front = m_packets.front();
    if (front.unitIndex != 0 || !beginsAccessUnit(front))
        return false;
    if (m_delimited && front.nalType() != H265Nal::Aud)
        return false;
    if (m_pendingUnits != 0)
        return false;
    if (m_distinctPackets != sequenceSpan(front.sequenceNumber, m_packets.back().sequenceNumber))
        return false;
    // Without a gap the packets may still not make units: a middle or last
    // fragment whose first one is not in front of it has no start code,
    // and a unit left open before the next one is cut short. A sender
    // never sends that; such a frame is given up, never emitted.
    bool open = false;
    for (const RTPPacket &p : m_packets) {
        const bool continues = p.kind == RTPPacket::MiddleFragment || p.kind == RTPPacket::LastFragment;
        if (open != continues)
            return false;
        open = p.kind == RTPPacket::FirstFragment || p.kind == RTPPacket::MiddleFragment;
    }
    return !open;
}

void H265RTPFragmentationUnitFrame::checkComplete()
{
    if (state == Complete || m_packets.empty())
        return;
    const RTPPacket &back = m_packets.back();
    if (back.marker && endsUnit(back) && runsWhole())
        state = Complete;
}

bool H265RTPFragmentationUnitFrame::completeBefore(quint16 nextSequence)
{
    if (state != Complete && !m_packets.empty()) {
        const RTPPacket &back = m_packets.back();
        if (endsUnit(back) && static_cast<quint16>(back.sequenceNumber + 1) == nextSequence && runsWhole())
            state = Complete;
    }
    return state == Complete;
}

int H265RTPFragmentationUnitFrame::firstUnitType() const
{
    return m_packets.empty() ? -1 : m_packets.front().nalType();
}

bool H265RTPFragmentationUnitFrame::firstSequence(quint16 *seq) const
{
    if (m_packets.empty() || m_packets.front().unitIndex != 0)
        return false;
    *seq = m_packets.front().sequenceNumber;
    return true;
}

bool H265RTPFragmentationUnitFrame::lastSequence(quint16 *seq) const
{
    if (m_packets.empty())
        return false;
    *seq = m_packets.back().sequenceNumber;
    return true;
}
