#include "MPEGTSJoinGate.h"

#include "TCPConn.h"

namespace {

constexpr int TsPacketSize = 188;
constexpr uchar SyncByte = 0x47;
constexpr int PatPid = 0x0000;
constexpr uchar PatTableId = 0x00;
constexpr uchar PmtTableId = 0x02;

int pidOf(const uchar *p)
{
    return ((p[1] & 0x1F) << 8) | p[2];
}

bool unitStarts(const uchar *p)
{
    return (p[1] & 0x40) != 0;
}

// Offset of the payload in a packet; -1 when the packet has none or its
// adaptation field claims more than the packet holds.
//
//   47 | flags PID(13) | scrambling(2) afc(2) cc(4) | [length | field] | payload
int payloadOffset(const uchar *p)
{
    const int control = (p[3] >> 4) & 0x3;
    if (!(control & 0x1)) {
        return -1;
    }
    if (!(control & 0x2)) {
        return 4;
    }
    const int offset = 5 + p[4];
    return offset < TsPacketSize ? offset : -1;
}

// The section a packet starts (after its pointer field) and the bytes left
// in the packet from there; null when it starts none inside the packet.
const uchar *sectionOf(const uchar *p, int *room)
{
    const int payload = payloadOffset(p);
    if (payload < 0 || !unitStarts(p)) {
        return nullptr;
    }
    const int start = payload + 1 + p[payload];
    if (start + 3 > TsPacketSize) {
        return nullptr;
    }
    *room = TsPacketSize - start;
    return p + start;
}

// The PID of the first program's map in a PAT section; -1 when the section
// names none within the packet.
//
//   00 | 1011 length(12) | tsid(16) | version | number | last | { program(16), 111 PID(13) } | CRC
int pmtPidOf(const uchar *section, int room)
{
    if (room < 8 || section[0] != PatTableId) {
        return -1;
    }
    const int length = ((section[1] & 0x0F) << 8) | section[2];
    const int end = qMin(3 + length - 4, room); // the CRC is no entry
    for (int at = 8; at + 4 <= end; at += 4) {
        const int program = (section[at] << 8) | section[at + 1];
        if (program != 0) {
            return ((section[at + 2] & 0x1F) << 8) | section[at + 3];
        }
    }
    return -1;
}

bool wholePackets(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() % TsPacketSize != 0) {
        return false;
    }
    for (int at = 0; at < bytes.size(); at += TsPacketSize) {
        if (uchar(bytes.at(at)) != SyncByte) {
            return false;
        }
    }
    return true;
}

} // namespace

bool MPEGTSJoinGate::startsKeyFrame(const char *packet)
{
    const auto *p = reinterpret_cast<const uchar *>(packet);
    // An adaptation field with its flags byte; random_access_indicator is 0x40.
    return unitStarts(p) && (p[3] & 0x20) && p[4] > 0 && (p[5] & 0x40);
}

bool MPEGTSJoinGate::takeTables(const QByteArray &bytes, int at)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
    const int pid = pidOf(p);
    if (pid != PatPid && pid != m_pmtPid) {
        return false;
    }
    int room = 0;
    const uchar *section = sectionOf(p, &room);
    if (!section) {
        return false;
    }
    if (pid == PatPid) {
        const int pmtPid = pmtPidOf(section, room);
        if (pmtPid < 0) {
            return false;
        }
        if (pmtPid != m_pmtPid) {
            m_pmt.clear(); // the map of another program
        }
        m_pmtPid = pmtPid;
        m_pat = bytes.mid(at, TsPacketSize);
        return true;
    }
    if (section[0] != PmtTableId) {
        return false;
    }
    m_pmt = bytes.mid(at, TsPacketSize);
    return true;
}

bool MPEGTSJoinGate::intercept(std::shared_ptr<DataStreamInterceptionMethod> method)
{
    if (!method->hasFlags(DataStreamInterceptionMethod::Write)) {
        method->next();
        return true;
    }
    const QVariant message = method->message();
    if (!message.canConvert<QByteArray>()) {
        method->next();
        return true;
    }
    // What the connection dropped since the last write broke the client's
    // stream somewhere in what the gate passed: it starts again.
    if (const auto *connection = qobject_cast<const TCPConn *>(method->owner())) {
        const qint64 dropped = connection->droppedBytes();
        if (dropped != m_droppedSeen) {
            m_droppedSeen = dropped;
            m_waiting = true;
        }
    }
    const QByteArray bytes = message.toByteArray();
    if (!wholePackets(bytes)) {
        if (m_waiting) {
            return false;
        }
        method->next();
        return true;
    }
    int start = -1;
    QByteArray tables;
    for (int at = 0; at < bytes.size(); at += TsPacketSize) {
        if (takeTables(bytes, at) || !m_waiting || start >= 0) {
            continue;
        }
        // The tables seen before the key frame: the ones a decoder needs
        // to find it.
        if (!m_pat.isEmpty() && !m_pmt.isEmpty() && startsKeyFrame(bytes.constData() + at)) {
            start = at;
            tables = m_pat + m_pmt;
        }
    }
    if (!m_waiting) {
        method->next();
        return true;
    }
    if (start < 0) {
        return false;
    }
    m_waiting = false;
    method->setMessage(tables + bytes.mid(start));
    method->next();
    return true;
}
